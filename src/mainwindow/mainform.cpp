#include "mainform.h"

TMainForm::TMainForm(const QString& dataDir, Clock& clock, QWidget* parent)
    : QMainWindow(parent), m_clock(clock), m_dataDir(dataDir) {
    setWindowTitle(QStringLiteral("Nabrix ver 0.0.10.0 beta for testing purposes only"));
    setMinimumSize(948, 287);
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate() {
    m_store = std::make_unique<BanStore>(m_dataDir);
    m_counter = m_store->settings().Counter();
}
