#include "ImageMerge.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <limits>

#include "DialogConfig.h"
#include "EditorPrompts.h"
#include "InfoType.h"
#include "ModuleBase.h"
#include "ModuleInterface.h"
#include "PolicyKeys.h"

namespace {

QString tr_form(const char *text) { return QCoreApplication::translate("PolicyForm", text); }

constexpr quint64 kMmcBase = 0x4400;
constexpr qint64 kFillChunk = 1 << 20;

// Puts `bytes` at `pos` of `data`, padding with spaces up to pos and growing
// the data by what runs past its end. False when the result would not fit
// in memory.
bool patch(QByteArray &data, quint64 pos, const QByteArray &bytes) {
  if (pos > quint64(0x7FFFFFFF) - quint64(bytes.size())) return false;
  const int at = int(pos);
  if (at > data.size()) data.append(QByteArray(at - data.size(), ' '));
  if (at + bytes.size() > data.size()) data.resize(at + bytes.size());
  data.replace(at, bytes.size(), bytes);
  return true;
}

bool is_mmc(int ops) { return ops >= 6 && ops <= 8; }
bool is_serial_flash(int ops) { return ops >= 12 && ops <= 15; }

// The patches of the image at offset 0. False (with *error) when a patch
// cannot be placed.
bool patch_first_image(QByteArray &data, int ops, quint32 nor_id, quint64 info_offset, QString *error) {
  const quint64 base = is_mmc(ops) ? kMmcBase : 0;
  if (ModuleBase *ddr = module_registry().value(policy_keys::kDdrModule, nullptr)) {
    // The stage-1 request brings the module's chip id up to date.
    const char *stage1 = nullptr;
    ddr->getInfo(&stage1, INFO_STAGE1, nullptr);
    const char *block = nullptr;
    const int n = ddr->getInfo(&block, INFO_STAGE2, nullptr);
    if (n >= 12 && block != nullptr) {
      const qint32 word = qFromLittleEndian<qint32>(block + 8);
      if (word > 0) {
        QByteArray bytes(4, '\0');
        qToLittleEndian<qint32>(word, bytes.data());
        patch(data, base + 128, bytes);
      }
    }
  }
  if (GMI == nullptr || !GMI->core_get_security_enable()) patch(data, base + 512, QByteArray(2, char(0x11)));
  if (info_offset != 0 && is_serial_flash(ops)) {
    if (ModuleBase *sfc = module_registry().value(policy_keys::kSfcModule, nullptr)) {
      const char *block = nullptr;
      image_block_request request;
      request.flash_id = nor_id;
      const int n = sfc->getInfo(&block, INFO_IMAGE_BLOCK, &request);
      // An image without the block it should carry would boot wrongly.
      if (n < 0) {
        *error = request.error.isEmpty() ? tr_form("The serial-flash block cannot be built!")
                                         : tr_form("The serial-flash block cannot be built: %1").arg(request.error);
        return false;
      }
      if (n > 0 && block != nullptr && !patch(data, info_offset, QByteArray(block, n))) {
        *error = QStringLiteral("Info offset 0x%1 lies beyond the image!").arg(info_offset, 0, 16);
        return false;
      }
    }
  }
  return true;
}

// The merge takes the rows as the POLICY page shows them, and everything
// else (the serial-flash partitions and chips, the DDR chip, secure boot,
// the media the policies use) from the saved files. So that both are one
// state, changes the pages show but did not save are saved first: the
// user is asked, and the page checks and the save run as for Save. True
// when the files hold what the pages show.
bool saved_before_merge() {
  DialogConfig *dialog = config_dialog;
  if (dialog == nullptr || !dialog->hasUnsavedEdits()) return true;
  if (editor_prompts().question(nullptr, tr_form("Merge"),
                                tr_form("Some pages show changes that are not saved, and the merge reads the saved "
                                        "configuration. Save the changes and merge?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
    return false;
  if (!dialog->checkAll() || !dialog->saveChecked()) return false;
  // The modules read the saved files again: the serial-flash module takes
  // the media the saved policies use and its chip database anew.
  if (ModuleBase *sfc = module_registry().value(policy_keys::kSfcModule, nullptr)) sfc->reload();
  return true;
}

}  // namespace

MergeOutcome merge_policy_image(const QList<MergeRow> &rows, quint32 nor_id, quint64 info_offset) {
  MergeOutcome outcome;
  if (rows.isEmpty()) {
    outcome.message = tr_form("No enabled FILE policy to merge.");
    return outcome;
  }
  if (!saved_before_merge()) {
    outcome.message = tr_form("Nothing was merged: the changes are not saved.");
    return outcome;
  }
  const QString &last = rows.last().attribute;
  const QString folder = last.left(last.lastIndexOf(QLatin1Char('/')) + 1);
  outcome.path = folder + QStringLiteral("image.bin");
  gmi_debug(QStringLiteral("generate merge image path:%1").arg(outcome.path));

  // The furthest end of all images, in 64 bits.
  quint64 end = 0;
  for (const MergeRow &row : rows) {
    const quint64 size = quint64(qMax<qint64>(0, QFile(row.attribute).size()));
    if (row.offset > ~quint64(0) - size) {
      outcome.message = tr_form("%1 write error!").arg(row.attribute);
      outcome.path.clear();
      return outcome;
    }
    end = qMax(end, row.offset + size);
  }

  QFile image(outcome.path);
  if (!image.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
    // Named by its path: the folder already ends with its "/".
    outcome.message = tr_form("%1 open error!").arg(outcome.path);
    outcome.path.clear();
    return outcome;
  }
  auto fail = [&](const QString &message) {
    image.close();
    image.remove();
    outcome.message = message;
    return outcome;
  };
  const QString write_error = tr_form("%1 write error!").arg(outcome.path);
  const QByteArray fill(kFillChunk, char(0xFF));
  for (quint64 done = 0; done < end;) {
    const qint64 n = qint64(qMin<quint64>(end - done, quint64(kFillChunk)));
    if (image.write(fill.constData(), n) != n) return fail(write_error);
    done += quint64(n);
  }
  for (const MergeRow &row : rows) {
    QFile source(row.attribute);
    // Only a regular file is an image: reading a FIFO or a device would
    // wait, or never end.
    if (!QFileInfo(row.attribute).isFile() || !source.open(QIODevice::ReadOnly))
      return fail(tr_form("%1 open error!").arg(row.attribute));
    QByteArray data = source.readAll();
    source.close();
    if (row.offset == 0) {
      QString error;
      if (!patch_first_image(data, row.ops, nor_id, info_offset, &error)) return fail(error);
    }
    if (row.offset > quint64(std::numeric_limits<qint64>::max()) || !image.seek(qint64(row.offset)) ||
        image.write(data) != data.size() || !image.flush())
      return fail(write_error);
  }
  image.close();
  if (image.error() != QFileDevice::NoError) return fail(write_error);
  outcome.written = true;
  outcome.message = tr_form("image merge completed!");
  return outcome;
}
