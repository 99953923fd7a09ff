#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "INIArgument.h"

class ChangeTracker;
class DDRFamilyCreator;
class DDRParamDialog;
class INIArgument;
class QTableWidget;
class QWidget;

// Drives the DDR parameter table: shows the timing parameters of one chip
// file as a creator of the board's chip family reads them and edits a row
// through DDRParamDialog. The parameters are keys of the chip file's group
// "ddr" ("value,unit"), read through the page's change tracker and declared
// there, so a save writes the edited ones into the chip file with the
// page's other keys. The creators are the editor's own.
class DDRParamManager : public QObject {
  Q_OBJECT
 public:
  DDRParamManager(QWidget *form, QTableWidget *table, INIArgument *board, ChangeTracker *tracker);
  ~DDRParamManager() override;

  // Chooses the family's creator by the creator version and reads the chip
  // file with it, each parameter through the tracker. A missing chip file
  // is reported and leaves the table empty; false then, and when the family
  // has no class for the type.
  bool loadParamFile(int version, int type, const QString &path);
  // Forgets the chip file: the table empties and a save writes none of it.
  void unload();
  void reload();
  void setRow(int row, const QByteArray &line);
  // The parameters of the chip file shown, as a save writes them.
  void declare(ChangeTracker &t);

  // True when a parameter shown was edited and not saved.
  bool hasEdits();
  // The chip file the parameters are read from and written to.
  INIArgument *chipFile() { return &m_chip; }
  void retranslate();

 public slots:
  void OnSelectItem(int row, int col);
  void OnRowChange(int row, QStringList data);

 private:
  QTableWidget *m_table;
  INIArgument *m_board;
  DDRParamDialog *m_dialog = nullptr;
  QWidget *m_parent;
  DDRFamilyCreator *m_current = nullptr;
  // One creator per chip family, made on first use.
  QVector<DDRFamilyCreator *> m_creators;
  ChangeTracker *m_tracker;
  // The chip file shown (empty when none) and the page's handle on it.
  QString m_path;
  INIArgument m_chip;
};
