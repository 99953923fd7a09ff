#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>

#include "InfoType.h"
#include "ModuleEditor.h"

class INIArgument;
class ModuleEfuse;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTableWidget;

// The "efuse" tab: the efuse enable pin and its level, the secure-boot
// switches and the table of efuse segments (group "efuse" of the board
// file). It also holds the segment names that INFO_EFUSE_SEGMENTS hands out.
//
// A key is written only when its widget was changed: an absent key stays
// absent, and a value no widget shows keeps its stored text.
class EfuseForm : public QWidget, public ModuleEditor {
  Q_OBJECT
 public:
  static constexpr int kSegments = 20;

  explicit EfuseForm(ModuleEfuse *module, QWidget *parent = nullptr);

  QWidget *page() override { return this; }
  void reload() override { load(); }
  // Refuses a segment cell holding ",".
  bool check() override;
  bool save() override;
  // The module locks its own tab.
  void setLocked(bool) override {}
  void retranslate() override;
  // INFO_EFUSE_SEGMENTS: the segment names of the board file as saved.
  bool getInfo(void *out, int type, void *arg, int *result) override;

  void load();
  quint32 statusAddress() const { return m_status_address; }
  int securityVersion() const { return m_security_version; }

 private slots:
  void on_checkBox_security_en_clicked(bool checked);
  void on_checkBox_burn_key_clicked(bool checked);

 private:
  QVector<QStringList> tableRows() const;
  void remember();

  ModuleEfuse *m_module;
  INIArgument *m_board;
  int m_security_version = -1;
  quint32 m_status_address = 0;
  QStringList m_segment_names;

  // The widgets' state as loaded, and the stored segment texts. A save
  // leaves them as they are: when a later page fails, the files are put
  // back, and the next save writes the same changes again.
  bool m_loaded_burnkey = false, m_loaded_enable = false;
  QString m_loaded_gpio;
  int m_loaded_active = 0;
  QVector<QStringList> m_loaded_rows;
  QStringList m_loaded_segments;

  QGroupBox *groupBox, *groupBox_security, *groupBox_2;
  QLabel *label;
  QLineEdit *lineEdit_efuse_gpio;
  QComboBox *comboBox_efuse_en_active;
  QCheckBox *checkBox_burn_key, *checkBox_security_en;
  QTableWidget *tableWidget_efuse_segments;
};
