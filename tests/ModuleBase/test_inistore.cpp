// Writes splice the changed keys into the file's own text: other lines stay
// byte for byte, and a write that would change what another key reads is
// refused.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStringList>

#include <random>

#include "INIArgument.h"
#include "IniStore.h"
#include "WorkTree.h"

namespace {

using Map = QMap<QString, QString>;

// Every key of a text as the settings library reads it (lists joined).
Map read_all_keys(const WorkTree &tree, const QByteArray &text) {
  const QString path = tree.write(QStringLiteral("probe.ini"), text);
  QSettings settings(path, QSettings::IniFormat);
  Map out;
  for (const QString &k : settings.allKeys()) {
    const QVariant v = settings.value(k);
    out.insert(k, v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString());
  }
  QFile::remove(path);
  return out;
}

struct SpliceCase {
  const char *name;
  QByteArray before;
  // Applied in order: "set g k v", "remove path", or "clear".
  QStringList changes;
  QByteArray after;
};

void apply(INIArgument &ini, const QStringList &changes) {
  for (const QString &c : changes) {
    const QStringList w = c.split(QLatin1Char('|'));
    if (w[0] == QLatin1String("set"))
      ini.setValue(w[1], w[2], w[3]);
    else if (w[0] == QLatin1String("remove"))
      ini.remove(w[1]);
    else
      ini.clear();
  }
}

class IniSplice : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(IniSplice, ChangesOnlyTheLinesOfChangedKeys) {
  const SpliceCase &c = GetParam();
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("board.cfg"), c.before);
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  apply(ini, c.changes);
  ASSERT_TRUE(ini.sync()) << qPrintable(ini.errorString());
  EXPECT_EQ(tree.read(QStringLiteral("board.cfg")), c.after);
}

const QByteArray kBoard =
    "; station board, edited by hand\n"
    "# keep the counters below\n"
    "\n"
    "[policy2]\n"
    "label = serial number ; shown to the operator\n"
    "attribute=\"R3400,00000001\"\n"
    "\n"
    "; partitions\n"
    "[spiPartition]\n"
    "count=1\n"
    "Partition0=\"boot,0,0x40000\"\n"
    "\n"
    "[info]\n"
    "count=7\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, IniSplice,
    ::testing::Values(
        SpliceCase{"set_in_place", kBoard, {"set|policy2|attribute|R3400,00000002", "set|INFO|Count|8"},
                   QByteArray(kBoard)
                       .replace("attribute=\"R3400,00000001\"", "attribute=\"R3400,00000002\"")
                       .replace("count=7", "count=8")},
        SpliceCase{"spacing_and_comment_after_a_value_stay", kBoard, {"set|policy2|LABEL|lot 7"},
                   QByteArray(kBoard).replace("label = serial number ;", "label = lot 7 ;")},
        SpliceCase{"new_key_at_the_end_of_its_group", kBoard, {"set|policy2|offset|0x100"},
                   QByteArray(kBoard).replace("00000001\"\n", "00000001\"\noffset=0x100\n")},
        SpliceCase{"new_group_at_the_end", kBoard, {"set|policy3|label|mac", "set|policy3|type|2"},
                   kBoard + "\n[policy3]\nlabel=mac\ntype=2\n"},
        SpliceCase{"same_value_writes_nothing", kBoard, {"set|info|count|7", "set|policy2|label|serial number"},
                   kBoard},
        SpliceCase{"remove_key_and_group", kBoard, {"remove|policy2/label", "remove|SPIPARTITION"},
                   "; station board, edited by hand\n# keep the counters below\n\n[policy2]\n"
                   "attribute=\"R3400,00000001\"\n\n; partitions\n[info]\ncount=7\n"},
        // A group whose keys are all removed one by one goes with its
        // header and its comments, as a removed group does; a group that
        // held no key, or gets a new one, keeps its header.
        SpliceCase{"group_emptied_key_by_key",
                   "[a]\nk=1\n; note\nj=2\n\n[b]\nx=1\n\n[e]\n[c]\ny=1\n",
                   {"remove|a/k", "remove|a/j", "remove|c/y", "set|c|z|2"},
                   "[b]\nx=1\n\n[e]\n[c]\nz=2\n"},
        // A group removed and written again keeps its place and its lines.
        SpliceCase{"remove_then_write_again_in_place", kBoard,
                   {"remove|spiPartition", "set|spiPartition|count|1", "set|spiPartition|Partition0|boot,0,0x80000"},
                   QByteArray(kBoard).replace("0x40000", "0x80000")},
        SpliceCase{"crlf_kept", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", {"set|a|z|3", "set|b|y|4"},
                   "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=4\r\n"},
        SpliceCase{"no_line_end_at_the_end", "[a]\nx=1", {"set|a|y|2"}, "[a]\nx=1\ny=2\n"},
        // The settings library's own encoding of values and names.
        SpliceCase{"encoding",
                   "[g]\nk=1\n",
                   {"set|g|k|a,b", "set|g|at|@x", "set|g|blank| lead", "set|g|sp ace|\xc3\xbc"},
                   "[g]\nk=\"a,b\"\nat=@@x\nblank=\" lead\"\nsp%20ace=\\xfc\n"},
        SpliceCase{"clear", kBoard, {"clear", "set|a|x|1"}, "[a]\nx=1\n"},
        // A line that starts with a form feed is no section header to the
        // reader: the key after it stays at the top level and is written there.
        SpliceCase{"form_feed_before_a_bracket_is_no_header", "\f[a]\nx=1\n", {"set||x|2"}, "\f[a]\nx=2\n"},
        // The key the reader takes (the last of duplicates) is the one written.
        SpliceCase{"duplicate_key_last_wins", "[a]\nx=1\nx=2\n[b]\n[a]\nx=3\n", {"set|a|x|9"},
                   "[a]\nx=1\nx=2\n[b]\n[a]\nx=9\n"}),
    [](const ::testing::TestParamInfo<SpliceCase> &info) { return std::string(info.param.name); });

// Files a hand edit can produce. Writing any one key, present or new, either
// changes exactly that key, or is refused and leaves the file as it was;
// every other key reads as before.
TEST(IniStoreFuzz, WritingOneKeyNeverChangesAnother) {
  const QByteArray files[] = {
      "top=1\n[a]\nx=1\nX=2\nx=3\n; c1\n# c2\nnoequals\n  y = two words ; trailing\n[b]\nz=1\n[a]\nx=4\n",
      "[a]\nw=\"multi\nline\"\nv=cont\\\nnued\n[A]\nx=5\n[General]\ng=1\n#k=v\n",
      "[a]\r\nx=1\r\ny=\"a, b\"\r\nz=a, b\r\nl=a,b,c\r\n;c\r\n",
      "[spiPartition]\ncount=2\nPartition1=\"x,1,2\"\n[policy2]\nattribute=1\n[spipartition]\nPartition1=y\n",
      "k=v\n[g]\n=empty name\n[]\nq=1\n[g\nr=2\n[h] trailing\ns=3\n",
      "[a]\nx=\"unterminated\n[b]\ny=1\n",
      "\xef\xbb\xbf[a]\nx=1\n[%General]\ny=2\n[b]\nk\\sub=3\n",
  };
  WorkTree tree;
  int written = 0;
  int refused = 0;
  int round = 0;
  for (const QByteArray &text : files) {
    const Map before = read_all_keys(tree, text);
    QStringList targets = before.keys();
    targets << QStringLiteral("a/new") << QStringLiteral("fresh/key") << QStringLiteral("g/x");
    for (const QString &target : targets) {
      // Names the reader keeps with a leading or trailing "/" ("[]", "=x")
      // cannot be addressed by group and key.
      if (target.startsWith(QLatin1Char('/')) || target.endsWith(QLatin1Char('/'))) continue;
      SCOPED_TRACE(text.constData());
      SCOPED_TRACE(qPrintable(target));
      const QString path = tree.write(QStringLiteral("f.cfg"), text);
      const int slash = target.indexOf(QLatin1Char('/'));
      const QString group = slash < 0 ? QString() : target.left(slash);
      const QString key = slash < 0 ? target : target.mid(slash + 1);
      const QString value = QStringLiteral("v%1").arg(++round);
      bool ok = false;
      {
        INIArgument ini;
        ASSERT_EQ(ini.open(path), 0);
        ini.setValue(group, key, value);
        ok = ini.sync();
      }
      const QByteArray now = tree.read(QStringLiteral("f.cfg"));
      if (!ok) {
        ++refused;
        EXPECT_EQ(now, text);
        continue;
      }
      ++written;
      Map expected = before;
      expected.insert(target, value);
      EXPECT_EQ(read_all_keys(tree, now), expected) << now.constData();
    }
  }
  EXPECT_GT(written, 40);
  EXPECT_GE(refused, 1);  // the unterminated quote swallows what is added after it
}

// A change that the reader would take for something else is refused: the
// file is left as it was and the failure is reported.
TEST(IniStore, AWriteThatWouldChangeAnotherKeyIsRefused) {
  WorkTree tree;
  const QByteArray text = "[a]\nx=\"unterminated\n";
  const QString path = tree.write(QStringLiteral("f.cfg"), text);
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  const QString x = ini::to_text(ini.value(QStringLiteral("a"), QStringLiteral("x")));
  ini.setValue(QStringLiteral("b"), QStringLiteral("y"), QStringLiteral("1"));
  EXPECT_FALSE(ini.sync());
  EXPECT_FALSE(ini.errorString().isEmpty());
  EXPECT_EQ(tree.read(QStringLiteral("f.cfg")), text);
  EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("a"), QStringLiteral("x"))), x);
}

// A value with its type, so that a list and its joined text differ.
QString typed(const QVariant &v) {
  if (v.type() == QVariant::StringList) return QStringLiteral("list:") + v.toStringList().join(QChar(0x1f));
  return QString::fromLatin1(v.typeName()) + QLatin1Char(':') + v.toString();
}

Map typed_keys(const QMap<QString, QVariant> &values) {
  Map out;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) out.insert(it.key(), typed(it.value()));
  return out;
}

// Texts made of the lines that change how the settings library reads a file
// (quotes, escapes, lists, comments, blanks, sections spelled in every way,
// repeated keys and sections, Latin-1 bytes): every text the store reads
// itself reads exactly as the settings library reads it, and the plain ones
// are read by the store itself.
TEST(IniStoreRead, ReadsEveryTextAsTheSettingsLibraryDoes) {
  const QByteArray pieces[] = {
      "[a]\n", "[A]\n", "[general]\n", "[%General]\n", " [ b ] tail\n", "[c\n", "[]\n", "[a/b]\n",
      "[s\\t]\n", "[x%41]\n", "k=v\n", "K = two words \n", "k=a,b\n", "k= a , b ,\n", "k=,\n", "k=\n",
      "k=\"q,1\"\n", "k= \"q; 2\" \n", "k=\"q\" x\n", "k=\"multi\nline\"\n", "k=\"open\n", "k=a\\\nb\n",
      "k=\\x41\n", "k=\\t\n", "k=@x\n", "k=\"@x\"\n", "k=a,@b\n", "k=@@x\n", ";c=1\n", "k=1;c\n",
      "\t k\t=\tv\t\n", "k=\f v\v\n", "\f x=1\n", "\v y=2\n", "noequals\n", "a/b=1\n", "b=2\n", "x%20y=1\n",
      "s\\t=1\n", "=e\n", "k==\n", "k=\xe9\n", "\xe9=1\n", "\r\n", "k=1\r\n", "k=2\n\r", "k=\"\"\n",
      "#h=1\n", "k=v", "k=\"\"\"\n", "\"q=r\"=s\n", "k=a\"b\n", "a//b=1\n", "/k=1\n", "k/=1\n", "k=\\\n",
      "k=1 ;c\n", "[a]x=1\n", "  ;comment\n", "K=3\n", "k=\"a\",\"b\"\n",
  };
  const int count = int(sizeof(pieces) / sizeof(pieces[0]));
  // The settings library warns about the empty names some texts hold.
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  WorkTree tree;
  std::mt19937 random(20261215);
  int own = 0;
  for (int round = 0; round < 1500; ++round) {
    QByteArray text = round % 50 == 7 ? QByteArray("\xef\xbb\xbf") : QByteArray();
    const int lines = 1 + int(random() % 10);
    // Most texts are made of the plain lines, the others of any line.
    const int pool = round % 3 == 0 ? count : 22;
    static const int plain[] = {0, 1, 2, 3, 4, 5, 7, 10, 11, 12, 13, 14, 15, 16, 17, 19, 26, 28, 29, 30, 31, 32};
    for (int l = 0; l < lines; ++l)
      text += pool == count ? pieces[random() % count] : pieces[plain[random() % 22]];
    SCOPED_TRACE(text.toPercentEncoding(" =[]\"\n,;").constData());
    // A new name each time: the settings library keeps what it read of a
    // path while its size and time stamp stay.
    const QString path = tree.write(QStringLiteral("probe%1.ini").arg(round), text);
    QMap<QString, QVariant> expected;
    {
      QSettings settings(path, QSettings::IniFormat);
      for (const QString &k : settings.allKeys()) expected.insert(k, settings.value(k));
    }
    ini_store::Snapshot snapshot;
    if (ini_store::Snapshot::parseText(text, &snapshot)) {
      ++own;
      EXPECT_EQ(typed_keys(snapshot.values()), typed_keys(expected));
      for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        EXPECT_TRUE(snapshot.contains(it.key())) << qPrintable(it.key());
        EXPECT_EQ(typed(snapshot.value(it.key())), typed(it.value())) << qPrintable(it.key());
      }
    }
    QString error;
    ASSERT_TRUE(ini_store::Snapshot::parse(text, QString(), &snapshot, &error));
    EXPECT_EQ(typed_keys(snapshot.values()), typed_keys(expected));
  }
  qInstallMessageHandler(previous);
  EXPECT_GT(own, 700);
}

// Names matched ignoring case, exact spelling first, then the first
// spelling in order ("A" before "a"), for groups and then for the keys
// inside the group; the same before and after the store's own changes.
TEST(IniStoreRead, NamesResolveExactFirstThenIgnoringCase) {
  const QByteArray text = "[a]\nX=1\nx=2\n[A]\nx=3\ny=4\n[b]\nsub/K=5\nk=6\n[B2]\nq=1\n";
  struct Case {
    const char *group, *key, *path;
  } cases[] = {
      {"a", "x", "a/x"},      {"a", "X", "a/X"},        {"A", "X", "A/x"},    {"a", "Y", "a/Y"},
      {"B", "K", "b/k"},      {"b", "SUB/K", "b/SUB/K"}, {"b", "sub/K", "b/sub/K"}, {"b2", "Q", "B2/q"},
      {"x", "y", "x/y"},      {"", "a/x", "a/x"},       {"b/SUB", "k", "b/SUB/k"},
  };
  ini_store::Snapshot snapshot;
  ASSERT_TRUE(ini_store::Snapshot::parseText(text, &snapshot));
  for (int form = 0; form < 2; ++form) {
    for (const Case &c : cases)
      EXPECT_EQ(snapshot.resolve(QString::fromLatin1(c.group), QString::fromLatin1(c.key)), QLatin1String(c.path))
          << form << ' ' << c.group << '/' << c.key;
    EXPECT_EQ(snapshot.resolveGroup(QStringLiteral("B")), QStringLiteral("b"));
    EXPECT_EQ(snapshot.groups(), QStringList({"A", "B2", "a", "b"}));
    EXPECT_TRUE(snapshot.hasGroup(QStringLiteral("b2")));
    // A change turns the text into the store's own map.
    snapshot.set(QStringLiteral("a/x"), snapshot.value(QStringLiteral("a/x")));
  }
  // Changes keep the names in step.
  snapshot.remove(QStringLiteral("a"));
  EXPECT_EQ(snapshot.resolve(QStringLiteral("a"), QStringLiteral("X")), QStringLiteral("A/x"));
  snapshot.set(QStringLiteral("A/Y"), QStringLiteral("7"));
  EXPECT_EQ(snapshot.resolve(QStringLiteral("a"), QStringLiteral("y")), QStringLiteral("A/y"));
  EXPECT_EQ(snapshot.resolve(QStringLiteral("a"), QStringLiteral("Y")), QStringLiteral("A/Y"));
  snapshot.set(QStringLiteral("A/Zed"), QStringLiteral("8"));
  EXPECT_EQ(snapshot.resolve(QStringLiteral("a"), QStringLiteral("zED")), QStringLiteral("A/Zed"));
}

}  // namespace
