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
#include "ModuleKeys.h"
#include "ModuleManager.h"
#include "DurableWrite.h"
#include "StationLock.h"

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
  reportOpenErrors();
}

void DialogConfig::reloadAll() {
  collectModules();
  const QList<ModuleBase *> listed = m_modules;
  for (ModuleBase *m : listed) reloadModule(m);
  sortModules();
  updateTabs();
  applyLock();
  reportOpenErrors();
}

void DialogConfig::reportOpenErrors() {
  // Several pages open the same file: its refusal is said once.
  QStringList errors = INIArgument::takeOpenErrors();
  errors.removeDuplicates();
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
  const bool locked =
      ini::to_int(m_current->value(module_keys::selection::kCurrentGroup, module_keys::selection::kLock)) == 1;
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

namespace {
// How long a save waits for the station lock (a burning core holds it only
// while it writes its counters).
const int kStationLockWaitMs = 10000;

// The changes of one page at a save.
struct PageChanges {
  ModuleBase *module;
  ChangeTracker *tracker;
  QList<KeyChange> changes;
};

ChangeTracker *tracker_of(ModuleBase *module) {
  ModuleEditor *editor = module->getEditor();
  return editor != nullptr ? editor->changeTracker() : nullptr;
}

void apply(INIArgument *ini, const QString &group, const QString &key, const StoredText &state) {
  if (state.present)
    ini->setValue(group, key, state.text);
  else
    ini->remove(group + QLatin1Char('/') + key);
}

QString absolute(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

// The bytes of a file; false when it does not exist or cannot be read.
bool read_bytes(const QString &path, QByteArray *out) {
  out->clear();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  *out = f.readAll();
  return f.error() == QFileDevice::NoError;
}

// One file a save wrote: its bytes before and right after the write.
struct WrittenFile {
  INIArgument *ini;
  bool existed;
  QByteArray before;
  QByteArray after;
};

// Puts back what a save wrote into one file. While the file holds exactly
// what the save wrote, its former bytes go back as they were; when someone
// wrote it since, only the keys whose values the save changed get their
// former values, so that the other writer's keys stay.
bool restore(const WrittenFile &file) {
  if (file.before == file.after) return true;
  const QString path = file.ini->fileName();
  // The file's own lock keeps a writer that reaches the file through a link
  // from another station (and takes only that lock) out between the check
  // and the put-back.
  QString why;
  if (!file.ini->holdTurn(kStationLockWaitMs, &why)) {
    qWarning("Could not put %s back: %s", qUtf8Printable(path), qUtf8Printable(why));
    return false;
  }
  QByteArray now;
  const bool exists = read_bytes(path, &now);
  if (exists && now == file.after) {
    const bool back = file.existed ? platform::write_file_durably(path, file.before, &why) : QFile::remove(path);
    // The object reads the file again at its next use.
    file.ini->sync();
    file.ini->releaseTurn();
    return back;
  }
  file.ini->releaseTurn();
  ini_store::Snapshot before, after;
  if (!ini_store::Snapshot::parse(file.before, QString(), &before, &why) ||
      !ini_store::Snapshot::parse(file.after, QString(), &after, &why))
    return false;
  QStringList paths = before.values().keys();
  for (const QString &p : after.values().keys())
    if (!before.contains(p)) paths.append(p);
  for (const QString &p : qAsConst(paths)) {
    if (before.contains(p) == after.contains(p) && before.value(p) == after.value(p)) continue;
    const int slash = p.indexOf(QLatin1Char('/'));
    const QString group = slash < 0 ? QString() : p.left(slash);
    const QString key = slash < 0 ? p : p.mid(slash + 1);
    if (before.contains(p)) {
      const QVariant v = before.value(p);
      file.ini->setValue(group, key,
                         v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString());
    } else {
      file.ini->remove(p);
    }
  }
  return file.ini->sync();
}
}  // namespace

bool DialogConfig::hasUnsavedEdits(const std::function<bool(const KeyChange &)> &ignored) {
  for (ModuleBase *m : qAsConst(m_modules)) {
    ChangeTracker *tracker = tracker_of(m);
    if (tracker == nullptr) continue;
    for (const KeyChange &c : tracker->changes())
      if (!ignored || !ignored(c)) return true;
  }
  return false;
}

bool DialogConfig::confirmDiscard() {
  if (!hasUnsavedEdits()) return true;
  if (editor_prompts().question(this, tr("Cancel"), tr("Discard the changes that are not saved?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return false;
  // Shown again, the pages show the files.
  for (ModuleBase *m : qAsConst(m_modules)) {
    ChangeTracker *tracker = tracker_of(m);
    if (tracker != nullptr && tracker->hasChanges()) reloadModule(m);
  }
  m_saved = false;
  return true;
}

bool DialogConfig::refuseWithoutBoard(const QString &title) {
  if (!m_board->fileName().isEmpty()) return false;
  const QString why = get_module_manager()->last_load_error();
  // The page that chooses the board says what else to do when it cannot.
  QString how;
  for (ModuleBase *m : qAsConst(m_modules))
    if (how.isEmpty() && m->getEditor() != nullptr) how = m->getEditor()->howToOpenABoard();
  if (how.isEmpty()) how = tr("Choose a board that opens on the INFO page, then save.");
  editor_prompts().warning(this, title,
                           tr("Nothing was saved: no board is open%1. %2")
                               .arg(why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why), how));
  return true;
}

void DialogConfig::on_pushButton_config_save_clicked() {
  if (refuseWithoutBoard(tr("Save")) || !checkAll()) return;
  if (editor_prompts().question(this, tr("Save"), tr("Do you want to save current configure?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
    return;
  if (saveChecked()) accept();
}

bool DialogConfig::saveChecked() { return saveTo(QString(), QString()); }

// A save writes only the keys a page shows changed, onto each file as it is
// on disk now, so that what another program wrote meanwhile (a burn's
// counters) stays. Under the station lock it reads every such key again and
// refuses the save when one was changed on disk since the page loaded it;
// otherwise it writes the keys file by file. When a file cannot be written,
// the files already written are put back as they were: everything this save
// wrote into them goes back; a key someone else wrote meanwhile stays (see
// restore()).
// The lock is released before any message is shown.
bool DialogConfig::saveTo(const QString &copy_path, const QString &copy_name) {
  QList<PageChanges> pages;
  for (ModuleBase *m : qAsConst(m_modules)) {
    ChangeTracker *tracker = tracker_of(m);
    if (tracker != nullptr) pages.append(PageChanges{m, tracker, tracker->changes()});
  }

  QStringList errors;
  QStringList conflicts;
  QList<ModuleBase *> conflicting;
  bool ok = false;
  const QString former = m_board->fileName();
  platform::StationLock station(get_config_path());
  if (!station.lock(kStationLockWaitMs)) {
    // Another writer (a burning core's counter commit) may let go soon; a
    // station whose lock cannot even be opened will not.
    editor_prompts().critical(this, tr("Save"),
                              station.isBusy()
                                  ? tr("Station busy: another writer holds the station: %1. Nothing was saved; "
                                       "try again.")
                                        .arg(station.errorString())
                                  : tr("The station cannot be written: %1. Nothing was saved.")
                                        .arg(station.errorString()));
    return false;
  }
  {
    // The keys as they are on disk now.
    QMap<QString, INIArgument *> readers;
    auto on_disk = [&readers](const QString &path, const QString &group, const QString &key) {
      INIArgument *&reader = readers[absolute(path)];
      if (reader == nullptr) {
        reader = new INIArgument;
        reader->setFile(path);
      }
      return StoredText::of(reader->value(group, key));
    };
    for (const PageChanges &page : qAsConst(pages)) {
      for (const KeyChange &c : page.changes) {
        const StoredText now = on_disk(c.ini->fileName(), c.group, c.key);
        if (now == c.loaded) continue;
        conflicts.append(tr("%1: [%2] %3 was \"%4\" when the page was loaded and is \"%5\" now.")
                             .arg(c.ini->fileName(), c.group, c.key, c.loaded.describe(), now.describe()));
        if (!conflicting.contains(page.module)) conflicting.append(page.module);
      }
    }

    // The keys to write, file by file in the order they come.
    QList<INIArgument *> files;
    QMap<INIArgument *, QList<KeyChange>> by_file;
    for (const PageChanges &page : qAsConst(pages))
      for (const KeyChange &c : page.changes) {
        if (!files.contains(c.ini)) files.append(c.ini);
        by_file[c.ini].append(c);
      }
    if (!copy_path.isEmpty()) {
      const QString group = module_keys::selection::kCurrentGroup, key = module_keys::selection::kBoard;
      KeyChange select{m_current, group, key, on_disk(m_current->fileName(), group, key),
                       StoredText::with(copy_name), StoredText::with(copy_name)};
      if (!files.contains(m_current)) files.append(m_current);
      by_file[m_current].append(select);
    }
    qDeleteAll(readers);

    bool copied = false;
    bool copy_existed = false;
    QByteArray copy_former;
    if (conflicts.isEmpty()) {
      ok = true;
      // Save As: the copy starts as the board file it is made from, so that
      // the keys no page writes are kept too.
      if (!copy_path.isEmpty() && absolute(copy_path) != absolute(former)) {
        QByteArray bytes;
        QString why;
        const bool source_read = read_bytes(former, &bytes);
        copy_existed = read_bytes(copy_path, &copy_former);
        if (!source_read) {
          errors.append(tr("Could not read %1.").arg(former));
          ok = false;
        } else if (!platform::write_file_durably(copy_path, bytes, &why)) {
          errors.append(why);
          ok = false;
        } else {
          copied = true;
          m_board->setFile(copy_path);
        }
      }
      QList<WrittenFile> written;
      // Writes one file with what is pending for it, keeping its bytes
      // before and after for a restore.
      auto write = [&](INIArgument *ini) {
        WrittenFile file{ini, false, QByteArray(), QByteArray()};
        file.existed = read_bytes(ini->fileName(), &file.before);
        if (!ini->sync()) {
          // The reason (no space, read-only, another writer) with the file.
          const QString why = ini->errorString();
          errors.append(why.isEmpty() ? tr("Could not write %1.").arg(ini->fileName()) : why);
          ok = false;
          return;
        }
        read_bytes(ini->fileName(), &file.after);
        written.append(file);
      };
      for (INIArgument *ini : qAsConst(files)) {
        if (!ok) break;
        for (const KeyChange &c : by_file.value(ini)) apply(ini, c.group, c.key, c.written);
        write(ini);
      }
      if (!ok) {
        // Only what this save wrote goes back.
        QStringList not_restored;
        for (const WrittenFile &file : qAsConst(written)) {
          if (copied && file.ini == m_board) continue;  // the copy goes as a whole
          if (!restore(file)) not_restored.append(file.ini->fileName());
        }
        if (copied) {
          QString why;
          const bool back = copy_existed ? platform::write_file_durably(copy_path, copy_former, &why)
                                         : QFile::remove(copy_path);
          if (!back) not_restored.append(copy_path);
        }
        if (!copy_path.isEmpty()) m_board->setFile(former);
        if (!not_restored.isEmpty())
          errors.append(
              tr("Could not restore %1 as it was before the save.").arg(not_restored.join(QStringLiteral(", "))));
      }
    }
  }
  station.unlock();

  if (!conflicts.isEmpty()) {
    if (editor_prompts().question(this, tr("Save"),
                                  tr("The save was refused: a key it writes was changed on disk since the page "
                                     "loaded it.\n%1\nReload the page?")
                                      .arg(conflicts.join(QLatin1Char('\n'))),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
      for (ModuleBase *m : qAsConst(conflicting)) reloadModule(m);
    return false;
  }
  if (!errors.isEmpty()) editor_prompts().critical(this, tr("Save"), errors.join(QLatin1Char('\n')));
  if (!ok) return false;
  for (const PageChanges &page : qAsConst(pages)) page.tracker->saved(page.changes);
  m_saved = true;
  return true;
}

void DialogConfig::on_pushButton_config_save_as_clicked() {
  if (refuseWithoutBoard(tr("Save Config"))) return;
  // The pages check what Save As writes (the copy becomes the selection).
  m_saving_as = true;
  const bool checked = checkAll();
  m_saving_as = false;
  if (!checked) return;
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
  m_saving_as = true;
  const bool saved = saveTo(path, name);
  m_saving_as = false;
  if (!saved) return;
  reloadAll();
  accept();
}

void DialogConfig::on_pushButton_config_cancel_clicked() {
  if (confirmDiscard()) reject();
}

void DialogConfig::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void DialogConfig::closeEvent(QCloseEvent *event) {
  if (confirmDiscard()) reject();
  event->ignore();
}
