#include "DialogConfig.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "EditorPrompts.h"
#include "INIArgument.h"
#include "ModuleBase.h"
#include "ModuleEditor.h"

DialogConfig *config_dialog = nullptr;

void reload_global_config_dialog() {
  if (config_dialog != nullptr) config_dialog->reloadAll();
}

DialogConfig::DialogConfig(QWidget *parent)
    : QDialog(parent),
      ui(new Ui),
      m_registry(&module_registry()),
      m_current(&current_config),
      m_board(&board_config),
      m_firmware(&firmware_config) {
  setupUi();
  retranslate();
}

DialogConfig::~DialogConfig() { delete ui; }

void DialogConfig::setupUi() {
  setObjectName(QStringLiteral("DialogConfig"));
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  ui->verticalLayout = new QVBoxLayout(this);
  ui->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  ui->tabWidget_config = new QTabWidget(this);
  ui->tabWidget_config->setObjectName(QStringLiteral("tabWidget_config"));
  ui->verticalLayout->addWidget(ui->tabWidget_config);
  ui->horizontalLayout_buttons = new QHBoxLayout();
  ui->horizontalLayout_buttons->setObjectName(QStringLiteral("horizontalLayout_buttons"));
  ui->horizontalLayout_buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  ui->pushButton_config_save_as = new QPushButton(this);
  ui->pushButton_config_save_as->setObjectName(QStringLiteral("pushButton_config_save_as"));
  ui->pushButton_config_save = new QPushButton(this);
  ui->pushButton_config_save->setObjectName(QStringLiteral("pushButton_config_save"));
  ui->pushButton_config_cancel = new QPushButton(this);
  ui->pushButton_config_cancel->setObjectName(QStringLiteral("pushButton_config_cancel"));
  // Enter in a page's field must not press a button of the dialog.
  for (QPushButton *b : {ui->pushButton_config_save_as, ui->pushButton_config_save, ui->pushButton_config_cancel}) {
    b->setAutoDefault(false);
    ui->horizontalLayout_buttons->addWidget(b);
  }
  ui->verticalLayout->addLayout(ui->horizontalLayout_buttons);
  QMetaObject::connectSlotsByName(this);
}

void DialogConfig::retranslate() {
  setWindowTitle(tr("Config"));
  ui->pushButton_config_save_as->setText(tr("Save As"));
  ui->pushButton_config_save->setText(tr("Save"));
  ui->pushButton_config_cancel->setText(tr("Cancel"));
  for (ModuleBase *m : qAsConst(m_modules)) m->retranslate();
}

void DialogConfig::reloadModule(ModuleBase *module) {
  module->init();
  module->reload();
  module->reloadEditor();
}

void DialogConfig::initAll() {
  for (ModuleBase *m : qAsConst(*m_registry)) reloadModule(m);
  collectModules();
  updateTabs();
  applyLock();
  rememberLoadedFiles();
  reportOpenErrors();
}

void DialogConfig::reloadAll() {
  collectModules();
  const QList<ModuleBase *> listed = m_modules;
  for (ModuleBase *m : listed) reloadModule(m);
  sortModules();
  updateTabs();
  applyLock();
  rememberLoadedFiles();
  reportOpenErrors();
}

void DialogConfig::reportOpenErrors() {
  const QStringList errors = INIArgument::takeOpenErrors();
  if (!errors.isEmpty()) editor_prompts().warning(this, tr("Error"), errors.join(QLatin1Char('\n')));
}

void DialogConfig::collectModules() {
  m_modules.clear();
  for (ModuleBase *m : qAsConst(*m_registry))
    if (m->isVisible()) m_modules.append(m);
  sortModules();
}

void DialogConfig::sortModules() {
  std::stable_sort(m_modules.begin(), m_modules.end(),
                   [](ModuleBase *a, ModuleBase *b) { return a->tabOrder() < b->tabOrder(); });
}

void DialogConfig::updateTabs() {
  QTabWidget *tabs = ui->tabWidget_config;
  while (tabs->count() > 0) tabs->removeTab(0);
  for (ModuleBase *m : qAsConst(m_modules)) {
    // A module without a page (no editor linked for it) gets no tab.
    if (m->getForm() == nullptr) continue;
    tabs->addTab(m->getForm(), m->getName().toUpper());
  }
  if (tabs->count() > 0) tabs->setCurrentIndex(0);
}

void DialogConfig::applyLock() {
  const bool locked = ini::to_int(m_current->value(QStringLiteral("current"), QStringLiteral("lock"))) == 1;
  ui->pushButton_config_save_as->setEnabled(!locked);
  for (ModuleBase *m : qAsConst(m_modules)) m->setLocked(locked);
}

void DialogConfig::lockTab(const QString &name, bool locked) {
  QTabWidget *tabs = ui->tabWidget_config;
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i).compare(name, Qt::CaseInsensitive) == 0) tabs->setTabEnabled(i, !locked);
}

bool DialogConfig::checkAll() {
  for (ModuleBase *m : qAsConst(m_modules))
    if (!m->check()) return false;
  return true;
}

bool DialogConfig::saveAll() {
  for (ModuleBase *m : qAsConst(m_modules))
    if (!m->save()) return false;
  for (INIArgument *ini : {m_board, m_current, m_firmware}) {
    if (!ini->sync()) {
      editor_prompts().critical(this, tr("Save"), tr("Could not write %1.").arg(ini->fileName()));
      return false;
    }
  }
  return true;
}

QStringList DialogConfig::savedFiles() const {
  QStringList files{m_board->fileName(), m_current->fileName(), m_firmware->fileName()};
  for (ModuleBase *m : m_modules)
    if (m->getEditor() != nullptr) files += m->getEditor()->savedFiles();
  files.removeAll(QString());
  files.removeDuplicates();
  return files;
}

void DialogConfig::rememberLoadedFiles() {
  m_transaction.forget();
  m_transaction.remember(savedFiles());
}

void DialogConfig::fileWritten(const QString &path) { m_transaction.remember(QStringList{path}); }

bool DialogConfig::refuseChangedFiles(const QStringList &files) {
  const QStringList changed = m_transaction.changedOnDisk(files);
  if (changed.isEmpty()) return false;
  editor_prompts().warning(this, tr("Save"),
                           tr("%1 changed on disk since it was loaded; reload the configuration before saving.")
                               .arg(changed.join(QStringLiteral(", "))));
  return true;
}

void DialogConfig::rollBack(const QString &board_path) {
  // Write out what the settings objects still hold, so that binding them
  // afresh below does not write it over the restored files.
  for (INIArgument *ini : {m_board, m_current, m_firmware}) ini->sync();
  QStringList failed;
  if (!m_transaction.restore(&failed))
    editor_prompts().critical(this, tr("Save"),
                              tr("Could not restore %1 as it was before the save.").arg(failed.join(QStringLiteral(", "))));
  m_transaction.dropSnapshot();
  // Bound afresh, the objects read the restored files.
  if (!board_path.isEmpty()) m_board->setFile(board_path);
  for (INIArgument *ini : {m_current, m_firmware})
    if (!ini->fileName().isEmpty()) ini->setFile(ini->fileName());
}

void DialogConfig::on_pushButton_config_save_clicked() {
  if (!checkAll()) return;
  if (editor_prompts().question(this, tr("Save"), tr("Do you want to save current configure?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
    return;
  if (saveChecked()) accept();
}

bool DialogConfig::saveChecked() {
  const QStringList files = savedFiles();
  if (refuseChangedFiles(files)) return false;
  m_transaction.snapshot(files);
  if (!saveAll()) {
    rollBack(m_board->fileName());
    return false;
  }
  m_transaction.dropSnapshot();
  rememberLoadedFiles();
  return true;
}

void DialogConfig::on_pushButton_config_save_as_clicked() {
  if (!checkAll()) return;
  const QString former = m_board->fileName();
  QString path = editor_prompts().getSaveFileName(this, tr("Save Config"), former, tr("Configs (*.cfg)"));
  if (path.isEmpty()) return;
  QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const QString extension = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1);
  if (extension != QLatin1String("cfg")) {
    path += QStringLiteral(".cfg");
    name += QStringLiteral(".cfg");
  }
  // The next configuration load looks for the board file in the platform's
  // folder only, so the copy must be made there.
  const QString folder = QFileInfo(former).absolutePath();
  if (QFileInfo(path).absolutePath() != folder) {
    editor_prompts().warning(this, tr("Save Config"),
                             tr("Board files of this platform are kept in %1; save the copy there.").arg(folder));
    return;
  }
  path = QDir(folder).filePath(name);
  // The open board file under another spelling (a doubled "/", a link) is
  // a save in place: it must not be removed to make the copy.
  const QFileInfo chosen_file(path);
  if (chosen_file.exists() && chosen_file.canonicalFilePath() == QFileInfo(former).canonicalFilePath()) path = former;

  QStringList files = savedFiles();
  if (refuseChangedFiles(files)) return;
  files.append(path);
  m_transaction.snapshot(files);
  // The copy starts as the board file it is made from, so that the keys no
  // page writes are kept too.
  bool ok = true;
  if (path != former) {
    QFile::remove(path);
    ok = QFile::copy(former, path);
    if (!ok)
      editor_prompts().critical(this, tr("Save Config"), tr("Could not write %1.").arg(path));
  }
  if (ok) {
    m_board->setFile(path);
    ok = saveAll();
  }
  if (ok) {
    m_current->setValue(QStringLiteral("current"), QStringLiteral("board"), name);
    ok = m_current->sync();
    if (!ok) editor_prompts().critical(this, tr("Save"), tr("Could not write %1.").arg(m_current->fileName()));
  }
  if (!ok) {
    rollBack(former);
    return;
  }
  m_transaction.dropSnapshot();
  reloadAll();
  accept();
}

void DialogConfig::on_pushButton_config_cancel_clicked() { reject(); }

void DialogConfig::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void DialogConfig::closeEvent(QCloseEvent *event) {
  reject();
  event->ignore();
}
