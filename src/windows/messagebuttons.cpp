#include "messagebuttons.h"

#include "modalresult.h"

#include <QtGlobal>

QList<MessageButton> MessageButtonsFor(int buttonSet) {
    switch (buttonSet) {
    case 1:
        return {{QStringLiteral("Yes"), ModalResult::Yes}, {QStringLiteral("No"), ModalResult::No}};
    case 2:
        return {{QStringLiteral("Retry"), ModalResult::Retry}, {QStringLiteral("Abort"), ModalResult::Abort}};
    case 3:
        // Cyrillic О and К, as the program has always shown this pair.
        return {{QStringLiteral("ОК"), ModalResult::Ok}, {QStringLiteral("Cancel"), ModalResult::Cancel}};
    default:
        return {{QStringLiteral("OK"), ModalResult::Ok}};
    }
}

int FadeAlpha(int percent) {
    return qBound(0, percent, 100) * 255 / 100;
}
