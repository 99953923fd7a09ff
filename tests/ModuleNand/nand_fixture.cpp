#include "nand_fixture.h"

#include <QDateTime>
#include <QFile>

#include "INIArgument.h"
#include "ModuleInterface.h"
#include "ModuleManager.h"

namespace {
// One instance serves every test, and SetUp resets its fields so nothing carries over from one
// test to the next.
TestPolicyModule g_policy;

// The settings library notices a changed file by its size and time. Files
// that a test rewrites within one millisecond at the same size would look
// unchanged, so every write moves the file's time forward.
void step_file_time(const QString &path) {
  // Starts at the first call's clock and gains one second per call, so successive writes get
  // strictly increasing times even within one millisecond.
  static QDateTime next = QDateTime::currentDateTime();
  next = next.addSecs(1);
  QFile f(path);
  if (f.open(QIODevice::ReadWrite)) f.setFileTime(next, QFileDevice::FileModificationTime);
}
}  // namespace

TestPolicyModule::TestPolicyModule() : ModuleBase(QStringLiteral("policy")) {}

// INFO_POLICY_PARAM stores a pointer to the live record in *out and returns the record's size, so
// the flags set by useFlags are what the reader sees. Request types other than these two go to
// unknownRequest.
int TestPolicyModule::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(arg)
  if (type == INFO_POLICY_PARAM) {
    *static_cast<void **>(out) = &record;
    return int(sizeof(record));
  }
  if (type == INFO_NAND_IMAGE_COUNT) return image_count;
  return unknownRequest(type);
}

TestPolicyModule &test_policy() { return g_policy; }

ModuleBase *nand_module() { return module_registry().value(QStringLiteral("nand"), nullptr); }

QByteArray ini_group(const QString &group, const Keys &keys) {
  QByteArray text = "[" + group.toUtf8() + "]\n";
  for (const auto &k : keys) text += k.first.toUtf8() + "=\"" + k.second.toUtf8() + "\"\n";
  return text;
}

QStringList chip_fields(int n) {
  QStringList f;
  // For n=0 this gives ID "0x00a1" and EXTID "0x10950000". The fields total 2+13+13+8+1+4 = 41,
  // with the name at index 36.
  f << QStringLiteral("0x%1").arg(0xA1 + n, 4, 16, QLatin1Char('0'))
    << QStringLiteral("0x%1").arg(0x10950000 + n, 8, 16, QLatin1Char('0'));
  // PlaneNum .. MaxValidBlock, then NandType
  f << "2" << "24" << "1" << "8" << "3" << "64" << "0" << "0" << "1" << "1" << "1" << "0" << "0";
  for (int i = 0; i < 13; ++i) f << QString::number(10 + i);  // Tals .. Tclh
  f << "1" << "2048" << "131072" << "64" << "2" << "1004" << "1024" << "0";
  f << QStringLiteral("TestNand%1").arg(n);
  f << "7" << "8" << "9" << "10";  // Twh, Tch, Tdh, Treh
  return f;
}

QByteArray chip_database(const QList<QStringList> &chips) {
  QByteArray text;
  // Two chips give [key0], [key1] and count=2; an empty list gives only count=0.
  for (int i = 0; i < chips.size(); ++i)
    text += ini_group(QStringLiteral("key%1").arg(i), {{QStringLiteral("value"), chips[i].join(',')}});
  text += "[nand]\ncount=" + QByteArray::number(chips.size()) + "\n";
  return text;
}

void NandFixture::SetUp() {
  tree.minimal();
  tree.write(QStringLiteral("configs/platforms.cfg"),
             "[current]\nplatform=\"0,R3400\"\nboard=r3400_test_board.cfg\n[debug]\nvalue=1\n");
  board_path = tree.file(QStringLiteral("configs/R3400/r3400_test_board.cfg"));
  tree.activate();
  current_config.setFile(tree.file(QStringLiteral("configs/platforms.cfg")));
  GMI = get_module_manager();
  // Every test starts with no chips and an empty [nand] group until it writes its own.
  writeChips(chip_database({}));
  writeBoard({});
  test_policy().record = policy_param_info{};
  test_policy().image_count = 0;
  test_policy().reloads = 0;
}

void NandFixture::writeBoard(const Keys &nand, const QByteArray &extra) {
  step_file_time(
      tree.write(QStringLiteral("configs/R3400/r3400_test_board.cfg"), ini_group(QStringLiteral("nand"), nand) + extra));
  board_config.setFile(board_path);
}

void NandFixture::writeChips(const QByteArray &text) {
  step_file_time(tree.write(QStringLiteral("configs/nandinfo.cfg"), text));
}

void NandFixture::useFlags(bool mgr, bool mtd) {
  test_policy().record.use_nand_mgr = mgr ? 1 : 0;
  test_policy().record.use_nand_mtd = mtd ? 1 : 0;
}

void NandFixture::reload_nand() { nand_module()->reload(); }

// Returns the module's result, which is -1 when the settings fail. The bytes are copied only for a
// positive result and a non-null block.
int NandFixture::stage2(QByteArray *block) {
  void *p = nullptr;
  const int n = nand_module()->getInfo(&p, INFO_STAGE2, nullptr);
  if (n > 0 && block != nullptr) *block = QByteArray(static_cast<const char *>(p), n);
  return n;
}

// The put helpers overwrite bytes already in b and never grow it, so b must be sized first.
void put_u8(QByteArray &b, int offset, quint8 v) { b[offset] = char(v); }

void put_u16(QByteArray &b, int offset, quint16 v) {
  // Low byte first: 0x1234 becomes 34 12.
  b[offset] = char(v & 0xFF);
  b[offset + 1] = char(v >> 8);
}

void put_u32(QByteArray &b, int offset, quint32 v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = char((v >> (8 * i)) & 0xFF);
}

void put_text(QByteArray &b, int offset, const QByteArray &text) {
  // No terminator is written; the zeros after a name come from the zero-filled block.
  for (int i = 0; i < text.size(); ++i) b[offset + i] = text[i];
}
