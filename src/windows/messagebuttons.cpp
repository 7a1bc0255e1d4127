/*
 * Helpers for the message window. They give the button labels and modal results for a numbered
 * button set and turn a fade percentage into an alpha value. They also prepare message text for
 * wrapping: path-like words have their hyphens made non-breaking and get zero-width spaces after
 * backslashes, and any run too long for one line gets a break point after every character.
 */
#include "messagebuttons.h"

#include "modalresult.h"

#include <QtGlobal>

#include <algorithm>

QList<MessageButton> MessageButtonsFor(int buttonSet) {
    switch (buttonSet) {
    case 1:
        return {{QStringLiteral("Yes"), ModalResult::Yes}, {QStringLiteral("No"), ModalResult::No}};
    case 2:
        return {{QStringLiteral("Retry"), ModalResult::Retry}, {QStringLiteral("Abort"), ModalResult::Abort}};
    case 3:
        // Cyrillic О and К, as the program has always shown this pair.
        return {{QStringLiteral("ОК"), ModalResult::Ok}, {QStringLiteral("Cancel"), ModalResult::Cancel}};
    // Any number other than 1 to 3 gives a single OK.
    default:
        return {{QStringLiteral("OK"), ModalResult::Ok}};
    }
}

int FadeAlpha(int percent) {
    // Out-of-range percentages are clamped first; 50 gives 50 * 255 / 100 = 127 in integer
    // division.
    return qBound(0, percent, 100) * 255 / 100;
}

QString WrappableMessageText(const QString& text, const std::function<bool(QStringView run)>& fitsOnALine) {
    constexpr QChar NonBreakingHyphen(0x2011);
    constexpr QChar ZeroWidthSpace(0x200B);
    const auto isSeparator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    QString shown;
    shown.reserve(text.size() + 8);
    const auto appendRun = [&](QStringView run, bool inPath) {
        const bool breakAnywhere = !fitsOnALine(run);
        for (const QChar c : run) {
            shown += inPath && c == QLatin1Char('-') ? NonBreakingHyphen : c;
            if (breakAnywhere) {
                shown += ZeroWidthSpace;
            }
        }
    };
    qsizetype at = 0;
    while (at < text.size()) {
        if (text.at(at).isSpace()) {
            shown += text.at(at++);
            continue;
        }
        qsizetype end = at;
        while (end < text.size() && !text.at(end).isSpace()) {
            ++end;
        }
        const QStringView word = QStringView(text).mid(at, end - at);
        // A word with any slash or backslash counts as a path and is split into runs at each
        // separator, each run tested for fit on its own; any other word is one run.
        const bool path = std::any_of(word.begin(), word.end(), isSeparator);
        qsizetype runStart = 0;
        for (qsizetype i = 0; i <= word.size(); ++i) {
            if (i == word.size() || (path && isSeparator(word.at(i)))) {
                appendRun(word.mid(runStart, i - runStart), path);
                if (i < word.size()) {
                    shown += word.at(i);
                    if (word.at(i) == QLatin1Char('\\')) {
                        shown += ZeroWidthSpace; // a line may break after '/' already, not after '\\'
                    }
                }
                runStart = i + 1;
            }
        }
        at = end;
    }
    return shown;
}
