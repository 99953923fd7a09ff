/*
 * Builds a form with one editor per chip-database field, presets it from a record, and on OK
 * checks the entries in stages before keeping them as one comma-joined record. The constructor
 * lays out the editors from kUi, whose order is the record's field order, so edits[i] and
 * labels[i] belong to field i. set_nandinfo is called before exec to fill the form. The OK handler
 * stores m_record and accepts only when every check passes, so get_nandinfo stays empty after a
 * cancel or a refused OK.
 */
#include "AddNandInfoDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "EditorPrompts.h"
#include "nand_chip_info.h"

namespace {
// One field's widget object names and texts. label and tip pass through tr() when used; a null
// edit_name marks the field whose editor is the type combo box, and a null tip leaves the editor
// without a tool-tip.
struct FieldUi {
  const char *label_name;
  const char *label;
  const char *edit_name;
  const char *tip;
};

// Labels, editors and tool-tips of the 41 fields, in file order.
const FieldUi kUi[AddNandInfoDialog::kFields] = {
    {"label_nand_id", "ID", "lineEdit_nand_id", nullptr},
    {"label_nand_extid", "EXTID", "lineEdit_nand_extid", nullptr},
    {"label_nand_planenum", "PLANENUM", "lineEdit_nand_planenum", nullptr},
    {"label_nand_bchbit", "BCHBIT", "lineEdit_nand_bchbit", "BCH ECC bit number"},
    {"label_nand_planepdie", "PlanepDie", "lineEdit_nand_planepdie", "die number"},
    {"label_nand_buswidth", "BusWidth", "lineEdit_nand_buswidth", nullptr},
    {"label_nand_rowcycle", "RowCycle", "lineEdit_nand_rowcycle", nullptr},
    {"label_nand_pagenumber", "PageNumber", "lineEdit_nand_pagenumber", nullptr},
    {"label_nand_badblockpos", "BadBlockPos", "lineEdit_nand_badblockpos", nullptr},
    {"label_nand_badblockpage", "BadBlockPage", "lineEdit_nand_badblockpage", nullptr},
    {"label_nand_bpc", "BPC", "lineEdit_nand_bpc", "bit-per-cell"},
    {"label_nand_chipnum", "ChipNum", "lineEdit_nand_chipnum", nullptr},
    {"label_nand_diepchip", "DiepChip", "lineEdit_nand_diepchip", nullptr},
    {"label_nand_paneoffset", "PlaneOffset", "lineEdit_nand_planeoffset", nullptr},
    {"label_nand_nandoption", "NandOption", "lineEdit_nand_nandoption", nullptr},
    {"label_nand_tals", "Tals", "lineEdit_nand_tals", "ALE setup time (Unit: ns)"},
    {"label_nand_talh", "Talh", "lineEdit_nand_talh", "ALE hold time (Unit: ns)"},
    {"label_nand_trp", "Trp", "lineEdit_nand_trp", "RE# pulse width (Unit: ns)"},
    {"label_nand_twp", "Twp", "lineEdit_nand_twp", "WE# pulse width (Unit: ns)"},
    {"label_nand_rhw", "Trhw", "lineEdit_nand_rhw", "RE# High to WE# Low (Unit: ns)"},
    {"label_nand_twhr", "Twhr", "lineEdit_twhr", "WE# High to RE# Low (Unit: ns)"},
    {"label_twhr2", "Twhr2", "lineEdit_twhr2", "WE# High to RE# Low for Random data out (Unit: ns)"},
    {"label_nand_trr", "Trr", "lineEdit_nand_trr", "Ready to RE# Low (Unit: ns)"},
    {"label_nand_twb", "Twb", "lineEdit_nand_twb", "WE# HIGH to R/B# LOW (Unit: ns)"},
    {"label_nand_tadl", "Tadl", "lineEdit_nand_tadl", "ALE to data loading time (Unit: ns)"},
    {"label_nand_tcwaw", "Tcwaw", "lineEdit_nand_tcwaw",
     "Command Write Cycle to Address Write Cycle Time\n for Random Data Input and Register Read Out mode  (Unit: ns)"},
    {"label_nand_tcs", "Tcs", "lineEdit_nand_tcs", "CE# setup (Unit: ns)"},
    {"label_nand_tclh", "Tclh", "lineEdit_nand_tclh", "CLE hold time (Unit: ns)"},
    {"label_nand_timingmode", "Timingmode", "lineEdit_nand_timingmode", nullptr},
    {"label_nand_pagesize", "PageSize", "lineEdit_nand_pagesize", nullptr},
    {"label_nand_blocksize", "BlockSize", "lineEdit_nand_blocksize", nullptr},
    {"label_nand_oobsize", "OOBSize", "lineEdit_nand_oobsize", nullptr},
    {"label_nand_pageaddresscycle", "PageAddressCycle", "lineEdit_nand_pageaddresscycle", nullptr},
    {"label_nand_minvalidblock", "MinValidBlock", "lineEdit_nand_minvalidblock", nullptr},
    {"label_nand_maxvalidblock", "MaxValidBlock", "lineEdit_nand_maxvalidblock", nullptr},
    {"label_nand_nandtype", "NandType", nullptr, nullptr},
    {"label_nand_nandname", "NandName", "lineEdit_nand_nandname", nullptr},
    {"label_nand_twh", "Twh", "lineEdit_nand_twh", "WE# High hold time (Unit: ns)"},
    {"label_nand_tch", "Tch", "lineEdit_nand_tch", "CE# hold (Unit: ns)"},
    {"label_nand_tdh", "Tdh", "lineEdit_nand_tdh", "Data In hold (Unit: ns)"},
    {"label_nand_reh", "Treh", "lineEdit_nand_treh", "RE# High hold time (Unit: ns)"},
};

// Only ASCII 0-9, a-f and A-F pass; any other character, non-ASCII digits included, fails.
bool is_hex_digit(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
}  // namespace

AddNandInfoDialog::AddNandInfoDialog(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AddNandInfoDialog"));
  setWindowTitle(tr("AddNandInfoDialog"));
  auto *top = new QVBoxLayout(this);
  auto *info = new QGroupBox(tr("NandInfo"), this);
  info->setObjectName(QStringLiteral("groupBox_nandinfo"));
  auto *nfi = new QGroupBox(tr("nfi"), this);
  nfi->setObjectName(QStringLiteral("groupBox_nfi"));
  auto *info_grid = new QGridLayout(info);
  auto *nfi_grid = new QGridLayout(nfi);
  // Fields 0 to 36 (up to NandName) go into the NandInfo box and fields 37 to 40 into the nfi box.
  // labels and edits gain one entry per field in field order, so their indexes are field numbers.
  for (int f = 0; f < kFields; ++f) {
    QGroupBox *box = f <= kNandNameField ? info : nfi;
    QGridLayout *grid = f <= kNandNameField ? info_grid : nfi_grid;
    auto *label = new QLabel(tr(kUi[f].label), box);
    label->setObjectName(QLatin1String(kUi[f].label_name));
    labels.append(label);
    QWidget *editor;
    if (f == kNandTypeField) {
      // The type field has no line edit; the null entry appended to edits keeps later indexes
      // aligned, so code must never call through edits[35].
      comboBox_nandtype = new QComboBox(box);
      comboBox_nandtype->setObjectName(QStringLiteral("comboBox_nandtype"));
      comboBox_nandtype->addItems({QStringLiteral("Common NandFlash"), QStringLiteral("Toggle NandFlash"),
                                   QStringLiteral("Owifi NandFlash")});
      edits.append(nullptr);
      editor = comboBox_nandtype;
    } else {
      auto *edit = new QLineEdit(box);
      edit->setObjectName(QLatin1String(kUi[f].edit_name));
      if (kUi[f].tip != nullptr) edit->setToolTip(tr(kUi[f].tip));
      edits.append(edit);
      editor = edit;
    }
    // Four label-and-editor pairs per line.
    const int at = f <= kNandNameField ? f : f - kNandNameField - 1;
    // Positions count from the start of each box, four pairs to a grid row: field 6 goes to row 1,
    // columns 4 and 5; field 38 (Tch) is entry 1 of the nfi box, so row 0, columns 2 and 3.
    grid->addWidget(label, at / 4, (at % 4) * 2);
    grid->addWidget(editor, at / 4, (at % 4) * 2 + 1);
  }
  top->addWidget(info);
  top->addWidget(nfi);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  pushButton_nandinfo_ok = new QPushButton(tr("OK"), this);
  pushButton_nandinfo_ok->setObjectName(QStringLiteral("pushButton_nandinfo_ok"));
  pushButton_nandinfo_cancel = new QPushButton(tr("Cancel"), this);
  pushButton_nandinfo_cancel->setObjectName(QStringLiteral("pushButton_nandinfo_cancel"));
  buttons->addWidget(pushButton_nandinfo_ok);
  buttons->addWidget(pushButton_nandinfo_cancel);
  top->addLayout(buttons);
  // Runs after both buttons carry their object names, which the on_<name>_clicked slots are
  // matched against.
  QMetaObject::connectSlotsByName(this);
}

void AddNandInfoDialog::set_nandinfo(const QString &record) {
  // An empty record leaves the form exactly as built.
  if (record.isEmpty()) return;
  const QStringList f = record.split(QLatin1Char(','), Qt::KeepEmptyParts);
  // A short record fills only its leading fields and leaves the others untouched; fields beyond
  // the 41st are ignored.
  for (int i = 0; i < kFields && i < f.size(); ++i) {
    if (i == kNandTypeField) {
      // Text that is no number reads 0; a type outside the list shows none.
      bool ok = false;
      int type = f[i].toInt(&ok, 10);
      if (!ok) type = 0;
      // For example, "1" selects Toggle NandFlash, while "7" or "-1" clears the selection.
      // field_text then reports the field as empty, so OK refuses it as a missing field.
      comboBox_nandtype->setCurrentIndex(type >= 0 && type < comboBox_nandtype->count() ? type : -1);
    } else {
      edits[i]->setText(f[i]);
    }
  }
}

bool AddNandInfoDialog::check_nand_id(const QString &id, const QString &extid) {
  auto sound = [](const QString &text, int digits) {
    // The prefix must be a lower-case "0x" and the length must be exact: ID "0x98D3" passes, while
    // "0X98D3" and "0x98D" fail. EXTID needs eight hex digits, as in "0x12345678".
    if (text.size() != digits + 2 || text[0] != QLatin1Char('0') || text[1] != QLatin1Char('x')) return false;
    for (int i = 2; i < text.size(); ++i)
      if (!is_hex_digit(text[i])) return false;
    return true;
  };
  return sound(id, 4) && sound(extid, 8);
}

QString AddNandInfoDialog::field_text(int field) const {
  // With no selection (-1) the field is empty; otherwise the index itself is the stored type
  // number.
  if (field == kNandTypeField)
    return comboBox_nandtype->currentIndex() < 0 ? QString() : QString::number(comboBox_nandtype->currentIndex());
  return edits[field]->text();
}

void AddNandInfoDialog::on_pushButton_nandinfo_ok_clicked() {
  // The checks run in this order. The first one that fails shows its warning and returns, leaving
  // the dialog open.
  if (!check_nand_id(edits[0]->text(), edits[1]->text())) {
    editor_prompts().warning(nullptr, tr("Warning"),
                             tr("!!!This nand ID or extid must be like 0xyyyy,0xyyyyyyyy,please check and modify!"));
    return;
  }
  // Fields 0 to 36 must be non-empty; the last four timing fields may stay empty.
  for (int f = 0; f < kRequiredFields; ++f) {
    if (field_text(f).isEmpty()) {
      editor_prompts().warning(nullptr, tr("Warning"),
                               tr("There are some empty informations,please fill all informations !"));
      return;
    }
  }
  QStringList fields;
  for (int f = 0; f < kFields; ++f) fields.append(field_text(f));
  const QString record = fields.join(QLatin1Char(','));
  // The burn reads a chip only with exactly 41 fields; a "," inside a
  // field would shift every field after it.
  const int count = record.split(QLatin1Char(',')).size();
  if (count != kFields) {
    editor_prompts().warning(nullptr, tr("Warning"),
                             tr("The chip has %1 fields instead of %2: no field may contain \",\".")
                                 .arg(count)
                                 .arg(kFields));
    return;
  }
  // Numbers the burn would silently read as 0.
  for (int f = 2; f < kFields; ++f) {
    if (f == kNandNameField || fields[f].isEmpty()) continue;
    bool ok = false;
    fields[f].toInt(&ok, 10);
    if (!ok) {
      editor_prompts().warning(nullptr, tr("Warning"),
                               tr("%1 must be a decimal number.").arg(QLatin1String(nand_chip_info::kFieldNames[f])));
      return;
    }
  }
  // The burn reads ID and EXTID as signed 32-bit numbers: larger values
  // would reach the board as 0.
  for (int f = 0; f < 2; ++f) {
    bool ok = false;
    // Base 16 accepts the "0x" prefix. An EXTID of 0x7fffffff fits, but 0x80000000 overflows int,
    // leaves ok false and is refused.
    fields[f].toInt(&ok, 16);
    if (!ok) {
      editor_prompts().warning(nullptr, tr("Warning"),
                               tr("%1 %2 is above 0x7fffffff; the burn would read it as 0.")
                                   .arg(QLatin1String(nand_chip_info::kFieldNames[f]), fields[f]));
      return;
    }
  }
  nand_chip_info chip;
  QString why;
  // nand_chip_info parses the joined record as a whole. On refusal it fills why, and that message
  // is shown unchanged.
  if (!nand_chip_info::from_record(record, &chip, &why)) {
    editor_prompts().warning(nullptr, tr("Warning"), why);
    return;
  }
  // The record is kept only at this point, after every check has passed.
  m_record = record;
  accept();
}

void AddNandInfoDialog::on_pushButton_nandinfo_cancel_clicked() { reject(); }
