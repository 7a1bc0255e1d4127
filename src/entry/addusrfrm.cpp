/*
 * Builds the add-ban dialog in code, with fixed pixel positions and object names. It fills the
 * fields from an existing record, from given prefill values, or from the clipboard. On OK it
 * gathers the fields into EntryValues and checks the id with EntryIdProblem and each text with the
 * supplied check. The first problem is shown in an error box and the dialog stays open. Only when
 * everything passes does FillPendingBan complete m_outcome.pending, stamped with the clock's hour
 * and minute, and the dialog closes with ResultOk. Subnet mode replaces the address field with
 * four octet boxes and hides the SteamID controls.
 */
#include "addusrfrm.h"

#include "data/banstore.h"
#include "data/clock.h"
#include "data/nabrixerror.h"
#include "windows/designfont.h"
#include "windows/messageform.h"
#include "windows/placement.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace {

// A reason check box: its object name, caption and position inside the group box.
struct ReasonBox {
    const char* name;
    const char* caption;
    int left;
    int top;
};

// In the order of the reasons: CHEAT, AIM, WH, AIM+WH, SH, RED GLOW, SWEARING.
constexpr std::array<ReasonBox, ReasonCount> ReasonBoxes = {{
    {"RzCheckBox2", "CHEAT", 8, 104},
    {"RzCheckBox3", "AIM", 8, 120},
    {"RzCheckBox4", "WH", 8, 136},
    {"RzCheckBox5", "AIM+WH", 80, 104},
    {"RzCheckBox6", "+SH", 80, 120},
    {"RzCheckBox7", "RED GLOW", 80, 136},
    {"RzCheckBox8", "SWEARING", 168, 104},
}};

// The position of each duration radio button; entry i belongs to the i-th entry of Durations().
struct DurationPlace {
    int left;
    int top;
};

// In the order of DurationChoice: 5 minutes, 2 hours, 3 days, 1 week, 2 months, permanent.
constexpr std::array<DurationPlace, 6> DurationPlaces = {{{8, 56}, {8, 72}, {88, 56}, {88, 72}, {160, 56}, {160, 72}}};

// The new widget is a child of `parent`, which owns and deletes it.
template <typename T>
T* Named(QWidget* parent, const char* name) {
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// adjustSize sizes the label to its text, since only its position is given.
QLabel* Label(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* label = Named<QLabel>(parent, name);
    label->setText(text);
    label->move(left, top);
    label->adjustSize();
    return label;
}

} // namespace

// The steps run in a fixed order: widgets are built, one week is checked, signals connected, tab
// order set, subnet mode applied and the fields filled. The duration flag is reset last, so
// neither the default nor the filling counts as a choice.
TAddUserForm::TAddUserForm(QWidget* owner, const Clock& clock, EntryStart start, TextCheck checkText)
    : QDialog(owner), m_clock(clock), m_start(std::move(start)), m_checkText(std::move(checkText)) {
    setObjectName(QStringLiteral("AddUserForm"));
    setWindowTitle(QStringLiteral("Добавление бана"));
    // The fixed size fits the absolute layout below: the group box takes the top 258 px and the
    // button panel the remaining 41.
    setFixedSize(350, 299);
    setStyleSheet(
        QStringLiteral("QDialog, QGroupBox, QFrame#RzPanel1 { background: black; color: lime; }"
                       "QLabel, QCheckBox, QRadioButton, QGroupBox { color: lime; font-family: ") +
        QLatin1String(DesignFontFamilies) +
        QStringLiteral(
            "; font-size: 11px; }"
            "QLineEdit, QSpinBox, QComboBox { background: black; color: lime; border: 1px solid green;"
            " font-size: 11px; }"
            "QComboBox QAbstractItemView { background: black; color: lime; selection-background-color: #004000; }"
            "QLineEdit:disabled { background: #404040; color: silver; }"
            "QRadioButton#RzRadioButton006 { color: red; }"
            // The owner's skin reaches this dialog too: its boxes are drawn here so they show on black.
            "QCheckBox::indicator, QRadioButton::indicator { width: 11px; height: 11px; border: 1px solid #00c000;"
            " background: black; }"
            "QRadioButton::indicator { border-radius: 6px; }"
            "QCheckBox::indicator:checked { image: url(:/skins/check-light.png); background: #004000; }"
            "QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,"
            " stop:0 lime, stop:0.45 lime, stop:0.55 black, stop:1 black); }"
            "QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: lime; }"
            // The skins' button rule (a minimum width, padding) would widen OK and "Отмена" past their 75 px.
            "QPushButton { background: #202020; color: lime; border: 1px solid green; padding: 0px; min-width: 0px;"
            " min-height: 0px; }"
            "QPushButton:pressed { background: #004000; }"));

    auto* group = Named<QGroupBox>(this, "RzGroupBox1");
    group->setTitle(QStringLiteral("Добавление бана"));
    group->setGeometry(0, 0, 350, 258);

    Label(group, "RzLabel1", QStringLiteral("Никнейм:"), 8, 16);
    m_nickname = Named<QLineEdit>(group, "RzEdit1");
    m_nickname->setGeometry(8, 32, 153, 21);
    // Each text field takes at most BanStore::MaxTextLength characters.
    m_nickname->setMaxLength(BanStore::MaxTextLength);

    Label(group, "RzLabel8", QStringLiteral("IP адрес:"), 184, 16);
    m_address = Named<QLineEdit>(group, "VrStrEdit1");
    m_address->setGeometry(184, 32, 153, 21);
    m_address->setMaxLength(BanStore::MaxTextLength);

    const std::array<int, 4> octetValues = {127, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        const QByteArray name = "RzNumericEdit_IP" + QByteArray::number(i + 1);
        QSpinBox* octet = Named<QSpinBox>(group, name.constData());
        octet->setGeometry(184 + 40 * i, 32, 33, 19);
        octet->setRange(0, 255);
        octet->setButtonSymbols(QAbstractSpinBox::NoButtons);
        octet->setValue(octetValues[std::size_t(i)]);
        octet->setVisible(false);
        m_octets[std::size_t(i)] = octet;
    }
    // The three dots sit in the gaps between the octets; the first is at 219 = 184 + 33 + 2.
    for (int i = 0; i < 3; ++i) {
        const QByteArray name = "RzLabel" + QByteArray::number(9 + i);
        m_dots[std::size_t(i)] = Label(group, name.constData(), QStringLiteral("."), 219 + 40 * i, 37);
        m_dots[std::size_t(i)]->setVisible(false);
    }

    // Each button's group id and its place in m_durations are both its index into Durations().
    m_durationGroup = new QButtonGroup(this);
    for (std::size_t i = 0; i < Durations().size(); ++i) {
        const DurationInfo& duration = Durations()[i];
        QRadioButton* button = Named<QRadioButton>(group, duration.buttonName);
        button->setText(duration.caption);
        button->move(DurationPlaces[i].left, DurationPlaces[i].top);
        button->adjustSize();
        m_durationGroup->addButton(button, int(i));
        m_durations[i] = button;
    }
    // Checked by design, not by a click: the duration-changed flag stays as it is.
    m_durations[std::size_t(DurationChoice::OneWeek)]->setChecked(true);
    // A click counts even on the button already checked; checking one from code counts too.
    for (QRadioButton* button : m_durations) {
        // toggled(true) covers checks made from code, such as FillFromRecord's. clicked covers a
        // click on the button already checked, which emits no toggled.
        connect(button, &QRadioButton::toggled, this, &TAddUserForm::DurationClick);
        connect(button, &QRadioButton::clicked, this, &TAddUserForm::DurationClick);
    }

    // Box i stands for reason flag i, so FillFromRecord and RzBitBtn1Click both index flags by
    // that i.
    for (std::size_t i = 0; i < ReasonBoxes.size(); ++i) {
        QCheckBox* box = Named<QCheckBox>(group, ReasonBoxes[i].name);
        box->setText(QLatin1String(ReasonBoxes[i].caption));
        box->move(ReasonBoxes[i].left, ReasonBoxes[i].top);
        box->adjustSize();
        m_reasons[i] = box;
    }
    m_commentBox = Named<QCheckBox>(group, "RzCheckBox1");
    m_commentBox->setText(QStringLiteral("Comment"));
    m_commentBox->move(8, 152);
    m_commentBox->adjustSize();
    m_comment = Named<QLineEdit>(group, "RzEdit2");
    m_comment->setGeometry(8, 168, 329, 21);
    m_comment->setMaxLength(BanStore::MaxTextLength);
    m_comment->setEnabled(false);
    // Unchecking the box also clears the comment.
    connect(m_commentBox, &QCheckBox::toggled, this, &TAddUserForm::RzCheckBox1Click);

    Label(group, "SteamIdLabel", QStringLiteral("SteamID:"), 8, 196);
    m_steamId = Named<QLineEdit>(group, "SteamIdEdit");
    m_steamId->setGeometry(8, 212, 153, 21);
    // Only typing in this field, not setting its text from code, adjusts the match choice.
    m_steamId->setMaxLength(64);
    m_steamId->setPlaceholderText(QStringLiteral("STEAM_0:1:23456"));
    connect(m_steamId, &QLineEdit::textEdited, this, &TAddUserForm::SteamIdEdited);
    Label(group, "MatchLabel", QStringLiteral("Банить:"), 184, 196);
    m_match = Named<QComboBox>(group, "MatchBox");
    m_match->setGeometry(184, 212, 153, 21);
    // The item order must follow IdMatch, since SetMatch and RzBitBtn1Click convert between index
    // and value.
    m_match->addItems({QStringLiteral("по адресу"), QStringLiteral("по SteamID"), QStringLiteral("по обоим")});

    auto* panel = Named<QFrame>(this, "RzPanel1");
    panel->setGeometry(0, 258, 350, 41);
    auto* ok = Named<QPushButton>(panel, "RzBitBtn1");
    ok->setText(QStringLiteral("OK"));
    ok->setGeometry(172, 8, 75, 25);
    ok->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &TAddUserForm::RzBitBtn1Click);
    auto* cancel = Named<QPushButton>(panel, "RzBitBtn2");
    cancel->setText(QStringLiteral("Отмена"));
    cancel->setGeometry(256, 8, 75, 25);
    cancel->setAutoDefault(false);
    // Cancel goes through the overridden reject, so it ends with ResultCancel, as Escape does.
    connect(cancel, &QPushButton::clicked, this, &TAddUserForm::reject);

    // Tab order: nickname, address, octets, durations as laid out, reasons, comment, 1 week, buttons.
    QList<QWidget*> order = {m_nickname, m_address, m_octets[0], m_octets[1], m_octets[2], m_octets[3]};
    // The other five duration buttons are taken in this listed order; one week comes near the end.
    for (DurationChoice choice : {DurationChoice::FiveMinutes, DurationChoice::ThreeDays, DurationChoice::TwoHours,
                                  DurationChoice::TwoMonths, DurationChoice::Permanent}) {
        order.append(m_durations[std::size_t(choice)]);
    }
    for (QCheckBox* box : m_reasons) {
        order.append(box);
    }
    order +=
        {m_commentBox, m_comment, m_steamId, m_match, m_durations[std::size_t(DurationChoice::OneWeek)], ok, cancel};
    // Each widget is chained to the next, from the nickname through to Cancel.
    for (qsizetype i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    // The nickname is locked to the subnet marker, and that text is still sent as the nickname on
    // OK.
    if (m_start.subnetMode) {
        m_nickname->setEnabled(false);
        m_nickname->setText(SubnetMarker);
        m_address->setVisible(false);
        for (QSpinBox* octet : m_octets) {
            octet->setVisible(true);
        }
        for (QLabel* dot : m_dots) {
            dot->setVisible(true);
        }
        // A subnet is no player: it has no account.
        for (QWidget* idPart :
             std::initializer_list<QWidget*>{m_steamId, m_match, findChild<QLabel*>(QStringLiteral("SteamIdLabel")),
                                             findChild<QLabel*>(QStringLiteral("MatchLabel"))}) {
            idPart->setVisible(false);
        }
    }
    m_outcome.pending = m_start.previous;
    // The pending ban starts from the previous one, with its reasons emptied.
    m_outcome.pending.reasons = ReasonSet{};
    // An existing record wins over prefill values, and either one over the clipboard.
    if (m_start.record) {
        FillFromRecord(*m_start.record);
    } else if (m_start.prefill) {
        Prefill(*m_start.prefill);
    } else if (!m_start.subnetMode) {
        // A subnet ban keeps its marker: copied player text must not turn it into a player's ban.
        PrefillFromClipboard();
    }
    // Only what the administrator does from here on changes the duration.
    m_outcome.durationChanged = false;
}

void TAddUserForm::PrefillFromClipboard() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return;
    }
    // The fields are filled only from text that ParseClipboardBan accepts.
    if (const std::optional<NicknameAndAddress> ban = ParseClipboardBan(clipboard->text())) {
        Prefill(*ban);
    }
}

void TAddUserForm::Prefill(const NicknameAndAddress& prefill) {
    // Texts longer than the store's limit are cut to it.
    m_nickname->setText(prefill.nickname.left(BanStore::MaxTextLength));
    m_address->setText(prefill.address.left(BanStore::MaxTextLength));
    // Only an id that names one account is offered; STEAM_ID_LAN and the like would ban everyone who shows it.
    if (const std::optional<SteamId> id = ReadSteamId(prefill.steamId)) {
        m_steamId->setText(id->EngineText());
    }
    // The suggestion reads the field's text, which stays as it was when the prefill id names no
    // account.
    SetMatch(SuggestedMatch(m_steamId->text(), prefill.address));
}

void TAddUserForm::SetMatch(IdMatch match) {
    // The combo index is the IdMatch value.
    m_match->setCurrentIndex(static_cast<int>(match));
}

void TAddUserForm::SteamIdEdited(const QString& text) {
    // A choice between the id and both stays the administrator's; typing an id first offers it, a text that names no
    // account takes it back.
    const IdMatch suggested = SuggestedMatch(text, m_address->text());
    // The suggestion replaces the choice when it falls back to address only, or when address only
    // is the current choice. Otherwise a choice of id or both stays.
    if (suggested == IdMatch::Ip || m_match->currentIndex() == static_cast<int>(IdMatch::Ip)) {
        SetMatch(suggested);
    }
}

void TAddUserForm::FillFromRecord(const BanRecord& record) {
    m_nickname->setText(record.nickname.left(BanStore::MaxTextLength));
    m_address->setText(record.ip.left(BanStore::MaxTextLength));
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for a moment. No duration stays checked unless the record's minutes match one below.
    m_durationGroup->setExclusive(false);
    m_durations[std::size_t(DurationChoice::OneWeek)]->setChecked(false);
    m_durationGroup->setExclusive(true);
    if (!record.comment.isEmpty()) {
        // Checking the box enables the comment field through RzCheckBox1Click before the text is
        // set.
        m_commentBox->setChecked(true);
        m_comment->setText(record.comment.left(BanStore::MaxTextLength));
    }
    for (std::size_t i = 0; i < m_reasons.size(); ++i) {
        if (record.reasons.flags[i]) {
            m_reasons[i]->setChecked(true);
        }
    }
    // A record whose minutes match no duration leaves every button unchecked.
    for (std::size_t i = 0; i < Durations().size(); ++i) {
        if (Durations()[i].minutes == record.minutes) {
            m_durations[i]->setChecked(true);
        }
    }
    m_steamId->setText(record.steamId);
    // The stored id is shown unchanged, and a record without an id is shown as matched by address.
    SetMatch(record.steamId.isEmpty() ? IdMatch::Ip : record.match);
}

void TAddUserForm::DurationClick(bool checked) {
    // Only a check sets the flag; the unchecking half of a switch is ignored.
    if (checked) {
        m_outcome.durationChanged = true;
    }
}

void TAddUserForm::RzCheckBox1Click(bool checked) {
    m_comment->setEnabled(checked);
    if (!checked) {
        m_comment->clear();
    }
}

// The check reports a refusal by throwing NabrixError. Its message is shown after the field's
// name, and false tells the caller to stop.
bool TAddUserForm::TextFits(const QString& field, const QString& text) {
    try {
        m_checkText(text);
        return true;
    } catch (const NabrixError& error) {
        ShowErrorBox(this, field + QLatin1String(": ") + error.message());
        return false;
    }
}

void TAddUserForm::RzBitBtn1Click() {
    EntryValues values;
    values.nickname = m_nickname->text();
    if (m_start.subnetMode) {
        values.address = QStringLiteral("%1.%2.%3.%4")
                             .arg(m_octets[0]->value())
                             .arg(m_octets[1]->value())
                             .arg(m_octets[2]->value())
                             .arg(m_octets[3]->value());
    } else {
        values.address = m_address->text();
    }
    // With no duration checked, values.duration keeps whatever EntryValues starts it with.
    for (std::size_t i = 0; i < m_durations.size(); ++i) {
        if (m_durations[i]->isChecked()) {
            values.duration = Durations()[i].choice;
        }
    }
    for (std::size_t i = 0; i < m_reasons.size(); ++i) {
        values.reasons.flags[i] = m_reasons[i]->isChecked();
    }
    values.commentChecked = m_commentBox->isChecked();
    values.comment = m_comment->text();
    // In subnet mode the id and match keep their EntryValues defaults.
    if (!m_start.subnetMode) {
        values.steamId = m_steamId->text();
        values.match = static_cast<IdMatch>(m_match->currentIndex());
    }
    // The id is checked first, then the nickname and address, and the comment only when its box is
    // checked. The first problem stops OK.
    if (const QString problem = EntryIdProblem(values); !problem.isEmpty()) {
        ShowErrorBox(this, problem);
        return;
    }
    // Refused here, the dialog stays open with everything typed; nothing is stored as '?'.
    if (!TextFits(QStringLiteral("Никнейм"), values.nickname) ||
        !TextFits(QStringLiteral("IP адрес"), values.address) ||
        (values.commentChecked && !TextFits(QStringLiteral("Comment"), values.comment))) {
        return;
    }
    // The time is read once, so the hour and minute come from the same moment.
    const QDateTime now = m_clock.Now();
    FillPendingBan(m_outcome.pending, values, now.time().hour(), now.time().minute(), m_start.currentDate());
    done(ResultOk);
}

void TAddUserForm::reject() {
    done(ResultCancel);
}

void TAddUserForm::setVisible(bool visible) {
    // The dialog is centred over its owner only when it is first shown, not when shown again while
    // already visible.
    if (visible && !isVisible()) {
        CentreOverOwner(this);
    }
    QDialog::setVisible(visible);
}
