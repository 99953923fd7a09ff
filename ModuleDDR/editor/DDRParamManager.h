#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class DDRFamilyCreator;
class DDRParamDialog;
class INIArgument;
class QTableWidget;
class QWidget;

// Drives the DDR parameter table: shows the timing parameters of one chip
// file as a creator of the board's chip family reads them, edits a row
// through DDRParamDialog, and writes the parameters that were changed back
// into the chip file at save. The creators are the editor's own.
class DDRParamManager : public QObject {
  Q_OBJECT
 public:
  DDRParamManager(QWidget *form, QTableWidget *table, INIArgument *board);
  ~DDRParamManager() override;

  // Chooses the family's creator by the creator version and reads the chip
  // file with it. A missing chip file is reported and leaves the table
  // empty; false then, and when the family has no class for the type.
  bool loadParamFile(int version, int type, const QString &path);
  // Forgets the chip file: the table empties and save writes nothing.
  void unload();
  void reload();
  void setRow(int row, const QByteArray &line);
  // Writes the parameters edited since the chip file was read; nothing
  // when none was. False when the chip file could not be written. The
  // edits count as edits until the chip file is read again.
  bool save();

  // True when a parameter differs from the chip file as read.
  bool hasEdits() const;
  // The chip file shown, empty when none.
  QString chipPath() const { return m_path; }
  void retranslate();

 public slots:
  void OnSelectItem(int row, int col);
  void OnRowChange(int row, QStringList data);

 private:
  QMap<QByteArray, QByteArray> currentLines() const;
  QList<QByteArray> changedNames() const;

  QTableWidget *m_table;
  INIArgument *m_board;
  DDRParamDialog *m_dialog = nullptr;
  QWidget *m_parent;
  DDRFamilyCreator *m_current = nullptr;
  DDRFamilyCreator *m_creators[4] = {};
  QString m_path;
  // name -> "value,unit" as read from the chip file.
  QMap<QByteArray, QByteArray> m_loaded;
};
