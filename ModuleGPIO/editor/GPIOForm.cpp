/*
 * Builds the "gpio" tab as a row of Add, Mod and Del buttons above a table, and hands all table
 * work to a GPIO_Manager that the form creates and deletes itself. The file-scope registration
 * makes this form the editor for the "gpio" group. Construction order matters: the widgets are
 * named, then the manager is made, then texts are set, then slots are connected, and only then is
 * the table loaded.
 */
#include "GPIOForm.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "GPIO_Manager.h"
#include "GpioKeys.h"
#include "INIArgument.h"
#include "ModuleGPIO.h"

namespace {
// The factory casts the module it is given to ModuleGPIO, but the form ignores it and works on the
// global board_config and firmware_config instead.
EditorRegistration g_registration(gpio_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new GPIOForm(static_cast<ModuleGPIO *>(module));
});
}  // namespace

GPIOForm::GPIOForm(ModuleGPIO *module, QWidget *parent)
    : QWidget(parent), m_board(&board_config), m_firmware(&firmware_config) {
  Q_UNUSED(module)
  setObjectName(QStringLiteral("GPIOForm"));
  m_add = new QPushButton(this);
  m_add->setObjectName(QStringLiteral("pushButton_add"));
  m_mod = new QPushButton(this);
  m_mod->setObjectName(QStringLiteral("pushButton_mod"));
  m_del = new QPushButton(this);
  m_del->setObjectName(QStringLiteral("pushButton_del"));
  m_table = new QTableWidget(this);
  m_table->setObjectName(QStringLiteral("tableWidget_gpio"));

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(m_add);
  buttons->addWidget(m_mod);
  buttons->addWidget(m_del);
  buttons->addStretch();
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(m_table);

  // The manager must exist before retranslate(), which passes on to it. The object names set above
  // let connectSlotsByName reach the on_pushButton_*_clicked slots.
  m_manager = new GPIO_Manager(this, m_table, m_firmware, m_board);
  retranslate();
  QMetaObject::connectSlotsByName(this);
  m_manager->load();
}

// The manager is built with no QObject parent, so the form has to delete it.
GPIOForm::~GPIOForm() { delete m_manager; }

// Goes through load(), so unsaved entry changes are dropped, unlike GPIO_Manager::reload().
void GPIOForm::reload() { m_manager->load(); }

ChangeTracker *GPIOForm::changeTracker() { return m_manager->tracker(); }

void GPIOForm::retranslate() {
  m_add->setText(tr("Add"));
  m_mod->setText(tr("Mod"));
  m_del->setText(tr("Del"));
  m_manager->retranslate();
}

void GPIOForm::on_pushButton_add_clicked() { m_manager->addDevice(); }
void GPIOForm::on_pushButton_mod_clicked() { m_manager->modifyEntry(); }
void GPIOForm::on_pushButton_del_clicked() { m_manager->removeEntry(); }
