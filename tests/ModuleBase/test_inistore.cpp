// Writes splice the changed keys into the file's own text: other lines stay
// byte for byte, and a write that would change what another key reads is
// refused.
#include <gtest/gtest.h>

#include <QFile>
#include <QPoint>
#include <QSettings>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <random>

#include "INIArgument.h"
#include "IniStore.h"
#include "WorkTree.h"

void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toUtf8().toPercentEncoding(" /:").constData() << '"'; }

namespace {

using Map = QMap<QString, QString>;

// Every key of a text as the settings library reads it (lists joined).
Map read_all_keys(const WorkTree &tree, const QByteArray &text) {
  // Each reading gets a file of its own: the settings library keeps what it
  // read of a path and reads it again only when the file's size or time
  // stamp changed, which a text of the same length written within the same
  // tick of the clock does not show.
  static int probes = 0;
  const QString path = tree.write(QStringLiteral("probe%1.ini").arg(++probes), text);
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
                   "[a]\nx=1\nx=2\n[b]\n[a]\nx=9\n"},
        // One key path in two sections: the reader takes the sections in the
        // order of their names, so [a/b] counts wherever it stands.
        SpliceCase{"key_in_two_sections", "[a/b]\nc=2\n[a]\nb/c=1\n", {"set|a/b|c|3"}, "[a/b]\nc=3\n[a]\nb/c=1\n"},
        // A byte-order mark before the first group, with either line end.
        SpliceCase{"byte_order_mark", "\xef\xbb\xbf[info]\ncount=1\ncomplete=1\n",
                   {"set|info|count|2", "set|info|complete|2", "set|info|sync_time|0"},
                   "\xef\xbb\xbf[info]\ncount=2\ncomplete=2\nsync_time=0\n"},
        SpliceCase{"byte_order_mark_crlf", "\xef\xbb\xbf[info]\r\ncount=1\r\n\r\n; board\r\n[debug]\r\nlog=1\r\n",
                   {"set|info|count|2", "set|debug|log|0", "set|info|sync_time|0"},
                   "\xef\xbb\xbf[info]\r\ncount=2\r\nsync_time=0\r\n\r\n; board\r\n[debug]\r\nlog=0\r\n"},
        // A new top-level key after a mark: the reader would take the mark
        // into the name of a key on the text's first line.
        SpliceCase{"byte_order_mark_new_top_level_key", "\xef\xbb\xbf[a]\nx=1\n", {"set||k|v"},
                   "\xef\xbb\xbf\nk=v\n[a]\nx=1\n"},
        // A value of another type that shows the same text is written as a
        // text; one that reads as the text already stays.
        SpliceCase{"typed_value_of_the_same_text", "[g]\nk=@ByteArray(0x10)\nj=@@x\n", {"set|g|k|0x10", "set|g|j|@x"},
                   "[g]\nk=0x10\nj=@@x\n"},
        // A line without a name lies in its group and goes with it.
        SpliceCase{"line_without_a_name_goes_with_its_group", "[a]\nx=1\n\n[g]\n=stray\ny=2\n\n[b]\nz=1\n",
                   {"remove|g"}, "[a]\nx=1\n\n[b]\nz=1\n"},
        // The reader cannot address the keys of a group spelled with a
        // leading "/": the key written is a new one.
        SpliceCase{"group_spelled_with_a_leading_slash", "[/info]\ncount=1\n", {"set|info|count|2"},
                   "[/info]\ncount=1\n\n[info]\ncount=2\n"}),
    [](const ::testing::TestParamInfo<SpliceCase> &info) { return std::string(info.param.name); });

// Files a hand edit can produce. Writing any one key, present or new, either
// changes exactly that key, or is refused and leaves the file as it was;
// every other key reads as before. A text with a double quote open at a line
// end (the second and the sixth) is refused by the reads, and so by every
// write.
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
        ini.setFile(path);  // open() refuses a text that ends inside quotes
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
  EXPECT_GT(written, 30);
  EXPECT_GE(refused, 10);
}

// A change that the reader would take for something else is refused: the
// file is left as it was and the failure is reported.
TEST(IniStore, AWriteThatWouldChangeAnotherKeyIsRefused) {
  WorkTree tree;
  const QByteArray text = "[a]\nx=\"unterminated\n";
  const QString path = tree.write(QStringLiteral("f.cfg"), text);
  INIArgument ini;
  ini.setFile(path);  // open() refuses a text that ends inside quotes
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

QString shown(const Map &map) {
  QString out;
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) out += it.key() + QLatin1Char('=') + it.value() + QLatin1Char('|');
  return out;
}

Map typed_keys(const QMap<QString, QVariant> &values) {
  Map out;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) out.insert(it.key(), typed(it.value()));
  return out;
}

// Texts made of the lines that change how the settings library reads a file
// (quotes, escapes of every kind, lists, comments, blanks, sections spelled
// in every way, "%" in names, repeated keys and sections, typed values,
// Latin-1 and UTF-8 bytes, with and without a byte-order mark): the store
// reads each exactly as the settings library does, value types included,
// and reads every text itself but those holding a value only the settings
// library can give.
TEST(IniStoreRead, ReadsEveryTextAsTheSettingsLibraryDoes) {
  const QByteArray pieces[] = {
      // Plain lines, most texts are made of.
      "[a]\n", "[A]\n", "[general]\n", "[%General]\n", " [ b ] tail\n", "[c\n", "[a/b]\n", "k=v\n", "K = two words \n",
      "k=a,b\n", "k= a , b ,\n", "k=,\n", "k=\n", "k=\"q,1\"\n", "k= \"q; 2\" \n", "k=\"multi\nline\"\n", "k=@x\n",
      "k=@@x\n", ";c=1\n", "k=1;c\n", "\t k\t=\tv\t\n", "k=\f v\v\n", "\f x=1\n",
      // Any line.
      "[]\n", "[s\\t]\n", "[x%41]\n", "[%GeNeRaL]\n", "[ general ]\n", "[/info]\n", "[a]x=1\n", "k=\"q\" x\n",
      "k=\"open\n", "k=a\\\nb\n", "k=a\\\r\nb\n", "k=\\x41\n", "k=\\x4142434445\n", "k=\\x\n", "k=\\xg\n", "k=\\t\n",
      "k=\\101\\1012\n", "k=\\0\n", "k=\\q\n", "k=\\\"a\n", "k=\\\n", "k=a \\t \n", "k=\"a\",\"b\"\n", "k=\"\"\n",
      "k=\"\"\"\n", "k=a\"b\n", "k=a,@@b\n", "k=@a,b\n", "k=@ByteArray(0x10)\n", "k=@String(a\\0b)\n", "k=@Invalid()\n",
      "k=@ByteArray(a),@String(b)\n", "k=@Point(1 2)\n", "k=@Rect(1 2 3)\n", "k=@Size(1 2)\n", "k=@Variant(x)\n",
      "k=\\x40Point(1 2)\n", "\v y=2\n", "noequals\n", "a/b=1\n", "b=2\n", "x%20y=1\n", "%U00e9=1\n", "%zz=1\n",
      "% 1=1\n", "%-1=1\n", "%U12=1\n", "x%=1\n", "s\\t=1\n", "=e\n", "k==\n", "k=\xe9\n", "\xe9=1\n",
      "k=\xc3\xa9,\xc3\n", "k=\xef\xbb\xbfv\n", "k=\"\xe2\x82\xac\"\n", "\xef\xbb\xbfk=1\n", "\r\n", "k=1\r\n",
      "k=2\n\r", "#h=1\n", "k=v", "\"q=r\"=s\n", "a//b=1\n", "/k=1\n", "k/=1\n", "k=1 ;c\n", "  ;comment\n", "K=3\n",
  };
  const int count = int(sizeof(pieces) / sizeof(pieces[0]));
  const int plain = 23;
  // The settings library warns about the empty names some texts hold.
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  WorkTree tree;
  std::mt19937 random(20261215);
  int own = 0;
  int library = 0;
  for (int round = 0; round < 3000; ++round) {
    // A byte-order mark before a quarter of the texts, then blanks or a
    // line end now and then: the reader's first line starts at the mark.
    QByteArray text;
    if (round % 4 == 1) text = QByteArray("\xef\xbb\xbf") + (round % 3 == 0 ? " " : round % 5 == 0 ? "\n" : "");
    const int lines = 1 + int(random() % 10);
    // Most texts are made of the plain lines, the others of any line.
    const int pool = round % 3 == 0 ? count : plain;
    for (int l = 0; l < lines; ++l) text += pieces[random() % pool];
    SCOPED_TRACE(text.toPercentEncoding(" =[]\",;@").constData());
    // A new name each time: the settings library keeps what it read of a
    // path while its size and time stamp stay.
    const QString path = tree.write(QStringLiteral("probe%1.ini").arg(round), text);
    QMap<QString, QVariant> expected;
    {
      QSettings settings(path, QSettings::IniFormat);
      for (const QString &k : settings.allKeys()) expected.insert(k, settings.value(k));
    }
    ini_store::Snapshot snapshot;
    QString error;
    if (ini_store::Snapshot::parse(text, QString(), &snapshot, &error)) {
      ++own;
    } else {
      ++library;
      ASSERT_TRUE(ini_store::Snapshot::parse(text, path, &snapshot, &error)) << qPrintable(error);
    }
    EXPECT_EQ(shown(typed_keys(snapshot.values())), shown(typed_keys(expected)));
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
      if (it.key().isEmpty() || ini_store::normalized(it.key()) != it.key()) continue;  // the reader cannot address it
      EXPECT_TRUE(snapshot.contains(it.key())) << qPrintable(it.key());
      EXPECT_EQ(typed(snapshot.value(it.key())), typed(it.value())) << qPrintable(it.key());
    }
  }
  qInstallMessageHandler(previous);
  EXPECT_GT(own, 2700);
  EXPECT_GT(library, 20);
}

// Names matched ignoring case, exact spelling first, then the first
// spelling in order ("A" before "a"), for groups and then for the keys
// inside the group; while a write's changes are applied, against the keys
// as the changes before leave them.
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
  QString error;
  ASSERT_TRUE(ini_store::Snapshot::parse(text, QString(), &snapshot, &error)) << qPrintable(error);
  for (const Case &c : cases)
    EXPECT_EQ(snapshot.resolve(QString::fromLatin1(c.group), QString::fromLatin1(c.key)), QLatin1String(c.path))
        << c.group << '/' << c.key;
  EXPECT_EQ(snapshot.resolveGroup(QStringLiteral("B")), QStringLiteral("b"));
  EXPECT_EQ(snapshot.groups(), QStringList({"A", "B2", "a", "b"}));
  EXPECT_TRUE(snapshot.hasGroup(QStringLiteral("b2")));

  // Once [a] is removed, "a" names the group "A"; a key written in this
  // write is found by the next change ignoring case; a group whose keys
  // were all removed names nothing.
  const QList<ini_store::Change> changes{
      {ini_store::Change::Remove, QStringLiteral("a"), QString(), QString()},
      {ini_store::Change::Set, QStringLiteral("a"), QStringLiteral("X"), QStringLiteral("9")},
      {ini_store::Change::Set, QStringLiteral("a"), QStringLiteral("Zed"), QStringLiteral("5")},
      {ini_store::Change::Set, QStringLiteral("A"), QStringLiteral("zED"), QStringLiteral("6")},
      {ini_store::Change::Remove, QStringLiteral("B2/q"), QString(), QString()},
      {ini_store::Change::Set, QStringLiteral("b2"), QStringLiteral("r"), QStringLiteral("7")},
  };
  QByteArray out;
  ini_store::Snapshot after;
  ASSERT_TRUE(ini_store::apply(text, snapshot, changes, &out, &after, &error)) << qPrintable(error);
  EXPECT_EQ(out, QByteArray("[A]\nx=9\ny=4\nZed=6\n[b]\nsub/K=5\nk=6\n\n[b2]\nr=7\n"));
}

// A change is applied only onto the reading of the same text: a reading
// that could not be made (left empty) or one of other bytes refuses it, and
// nothing is handed out to write.
TEST(IniStoreWrite, AChangeOntoAReadingOfOtherBytesIsRefused) {
  const QByteArray text = "[a]\nk=1\n[b]\nj=2\n";
  ini_store::Snapshot other;
  QString error;
  ASSERT_TRUE(ini_store::Snapshot::parse("[a]\nk=1\n", QString(), &other, &error)) << qPrintable(error);
  const QList<ini_store::Change> changes{
      {ini_store::Change::Set, QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("2")}};
  for (const ini_store::Snapshot &before : {ini_store::Snapshot(), other}) {
    QByteArray out = "untouched";
    ini_store::Snapshot after;
    error.clear();
    EXPECT_FALSE(ini_store::apply(text, before, changes, &out, &after, &error));
    EXPECT_EQ(out, QByteArray("untouched"));
    EXPECT_TRUE(error.contains(QStringLiteral("the file is left as it is"))) << qPrintable(error);
  }
}

// A text holding a value only the settings library reads (here a point)
// is read by it from the file itself: the other keys are written as
// always, its line stays, and a rewrite of the same size with the old time
// stamps put back is read again. No temporary folder takes part.
TEST(IniStoreLibrary, ATypedValueIsReadFromTheFileItself) {
  WorkTree tree;
  const QByteArray text = "; kept\n[g]\npos=@Point(1 2)\nk=1\n";
  const QString path = tree.write(QStringLiteral("b.cfg"), text);
  const QByteArray saved_tmpdir = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(tree.write(QStringLiteral("not a folder"), "x")));
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  EXPECT_EQ(ini.value(QStringLiteral("G"), QStringLiteral("POS")), QVariant(QPoint(1, 2)));
  ini.setValue(QStringLiteral("g"), QStringLiteral("k"), QStringLiteral("2"));
  ini.setValue(QStringLiteral("g"), QStringLiteral("new"), QStringLiteral("a,b"));
  EXPECT_TRUE(ini.sync()) << qPrintable(ini.errorString());
  EXPECT_EQ(tree.read(QStringLiteral("b.cfg")), QByteArray("; kept\n[g]\npos=@Point(1 2)\nk=2\nnew=\"a,b\"\n"));
  EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("g"), QStringLiteral("new"))), QStringLiteral("a,b"));
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    tree.write(QStringLiteral("b.cfg"), "; kept\n[g]\npos=@Point(" + QByteArray::number(round % 2 + 3) +
                                            " 2)\nk=2\nnew=\"a,b\"\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_EQ(ini.value(QStringLiteral("g"), QStringLiteral("pos")), QVariant(QPoint(round % 2 + 3, 2)));
  }
  if (saved_tmpdir.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", saved_tmpdir);
}

// The settings library reads the key "/" (a name "%2F" or "/" at the top
// level) as the key with the empty name ("=v"), which it does not list by
// itself. A file holding both and a value only the library reads takes a
// write of another key, and the store reads "/" as the library does.
TEST(IniStoreLibrary, TheKeyNamedSlashReadsAsTheKeyWithTheEmptyName) {
  WorkTree tree;
  for (const QByteArray &typed_value : {QByteArray("@Point(1 2)"), QByteArray("2")}) {
    SCOPED_TRACE(typed_value.constData());
    const QByteArray text = "=v\n%2F=x\n/=y\n[g]\npos=" + typed_value + "\nk=1\n";
    const QString path = tree.write(QStringLiteral("b.cfg"), text);
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const Map library = read_all_keys(tree, text);
    qInstallMessageHandler(previous);
    ini_store::Snapshot snapshot;
    QString error;
    ASSERT_TRUE(ini_store::Snapshot::parse(text, path, &snapshot, &error)) << qPrintable(error);
    EXPECT_EQ(snapshot.values().value(QStringLiteral("/")), QVariant(QStringLiteral("v")));
    EXPECT_EQ(library.value(QStringLiteral("/")), QStringLiteral("v"));
    INIArgument ini;
    ASSERT_EQ(ini.open(path), 0);
    ini.setValue(QStringLiteral("g"), QStringLiteral("k"), QStringLiteral("2"));
    EXPECT_TRUE(ini.sync()) << qPrintable(ini.errorString());
    EXPECT_EQ(tree.read(QStringLiteral("b.cfg")), QByteArray(text).replace("k=1", "k=2"));
  }
}

// A text or a name of the characters the settings library escapes, quotes
// or reads specially.
QString tricky(std::mt19937 &random, int most) {
  static const char16_t *const kPieces[] = {
      u"a", u"Z", u"0", u"7", u"f", u"F", u"x", u"b1", u" ", u"\t", u"\n", u"\r", u"\\", u"\"", u";", u",", u"=",
      u"@", u"@@", u"@ByteArray(x)", u"@String(", u"@Variant(", u"@Point(1 2)", u")", u"%", u"%41", u"%U0041",
      u"general", u"#", u"[", u"]", u"'", u"?", u".", u"-", u"_", u"\x7f", u"\x1f", u"\x01", u"\xe9", u"\xfc",
      u"\x20ac", u"\xd83d\xde00", u"\xfeff", u"\\x41", u"-1", u"\x7e", u"\xa0",
  };
  QString out;
  const int pieces = int(random() % (most + 1));
  for (int i = 0; i < pieces; ++i)
    out += QString::fromUtf16(kPieces[random() % (sizeof(kPieces) / sizeof(kPieces[0]))]);
  return out;
}

// Values and new names are encoded as the settings library encodes them
// (no codec set: ASCII only): keys written by the store into an empty file
// give the bytes the settings library writes for them, after a byte-order
// mark too, and the settings library reads each back as the text written.
TEST(IniStoreEncode, WritesValuesAndNamesAsTheSettingsLibraryDoes) {
  WorkTree tree;
  std::mt19937 random(20261216);
  const QByteArray first = "\xef\xbb\xbf[first]\nk=1\n";
  for (int round = 0; round < 150; ++round) {
    const QString group = tricky(random, 3).remove(QLatin1Char('/')) + QLatin1Char('g');
    QList<QPair<QString, QString>> keys;  // in order, so that both write them in one order
    for (int k = 0; k < 5; ++k) {
      QString key = QStringLiteral("k%1").arg(k) + tricky(random, 3).remove(QLatin1Char('/'));
      if (random() % 5 == 0) key += QStringLiteral("/sub");
      QString value = tricky(random, 6);
      if (random() % 7 == 0) value.insert(int(random() % (value.size() + 1)), QChar(0));
      keys.append({key, value});
    }
    SCOPED_TRACE(round);

    const QString by_library = tree.write(QStringLiteral("library%1.ini").arg(round), QByteArray());
    {
      QSettings settings(by_library, QSettings::IniFormat);
      for (const auto &kv : qAsConst(keys)) settings.setValue(group + QLatin1Char('/') + kv.first, kv.second);
      settings.sync();
    }
    const QByteArray prefix = round % 2 ? first : QByteArray();
    const QString by_store = tree.write(QStringLiteral("store%1.ini").arg(round), prefix);
    {
      INIArgument ini;
      ASSERT_EQ(ini.open(by_store), 0);
      for (const auto &kv : qAsConst(keys)) ini.setValue(group, kv.first, kv.second);
      ASSERT_TRUE(ini.sync()) << qPrintable(ini.errorString());
    }
    // The library writes a group named "general" in any case as
    // "[%General]", which reads back as "General": the store keeps its case.
    if (group.compare(QLatin1String("general"), Qt::CaseInsensitive) != 0) {
      EXPECT_EQ(tree.read(QStringLiteral("store%1.ini").arg(round)),
                prefix + (prefix.isEmpty() ? "" : "\n") + tree.read(QStringLiteral("library%1.ini").arg(round)));
    }
    QSettings settings(by_store, QSettings::IniFormat);
    INIArgument again;
    ASSERT_EQ(again.open(by_store), 0);
    QStringList paths;
    if (!prefix.isEmpty()) paths << QStringLiteral("first/k");
    for (const auto &kv : qAsConst(keys)) {
      const QString path = group + QLatin1Char('/') + kv.first;
      paths << path;
      EXPECT_EQ(typed(settings.value(path)), typed(kv.second)) << qPrintable(path);
      EXPECT_EQ(typed(again.value(group, kv.first)), typed(kv.second)) << qPrintable(path);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(settings.allKeys(), paths);
  }
}

// Writes need no temporary folder: with TMPDIR naming something that holds
// no files (here a file), a counter written into a board file reaches it.
TEST(IniStore, WritesNeedNoTemporaryFolder) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("b.cfg"), "[info]\ncount=1\n");
  const QByteArray saved_tmpdir = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(tree.write(QStringLiteral("not a folder"), "x")));
  {
    INIArgument ini;
    ASSERT_EQ(ini.open(path), 0);
    ini.setValue(QStringLiteral("info"), QStringLiteral("count"), QStringLiteral("2"));
    ini.setValue(QStringLiteral("info"), QStringLiteral("label"), QStringLiteral("\u00e9t\u00e9, 1"));
    EXPECT_TRUE(ini.sync()) << qPrintable(ini.errorString());
  }
  if (saved_tmpdir.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", saved_tmpdir);
  EXPECT_EQ(tree.read(QStringLiteral("b.cfg")), QByteArray("[info]\ncount=2\nlabel=\"\\xe9t\\xe9, 1\"\n"));
}

// ---- writes: the splice of new values and the whole-text check ----------

// Every key the settings library lists in the file `path`, value types
// kept.
Map typed_library_keys(const QString &path) {
  QSettings settings(path, QSettings::IniFormat);
  Map out;
  for (const QString &k : settings.allKeys()) out.insert(k, typed(settings.value(k)));
  return out;
}

// Every key the settings library can address in the file `path` reads
// through `ini` as the library reads it (a list as its joined text). The
// library reads a copy under a name of its own: it keeps what it read of a
// name while the file's size and modification time in milliseconds stay,
// so a rewrite of the same size within one millisecond would be read as
// the text before it.
void expect_object_reads_as_the_library(INIArgument &ini, const QString &path) {
  static int copies = 0;
  const QString copy = QStringLiteral("%1.library%2").arg(path).arg(++copies);
  ASSERT_TRUE(QFile::copy(path, copy)) << qPrintable(copy);
  QSettings settings(copy, QSettings::IniFormat);
  for (const QString &k : settings.allKeys()) {
    if (k.isEmpty() || ini_store::normalized(k) != k) continue;
    QVariant v = settings.value(k);
    if (v.type() == QVariant::StringList) v = v.toStringList().join(QLatin1Char(','));
    const int slash = k.indexOf(QLatin1Char('/'));
    EXPECT_EQ(typed(ini.value(slash < 0 ? QString() : k.left(slash), k.mid(slash + 1))), typed(v)) << qPrintable(k);
  }
}

// A name as another spelling of it: letters in the other case here and
// there.
QString respelled(const QString &name, std::mt19937 &random) {
  QString out = name;
  for (QChar &c : out)
    if (c.isLetter() && random() % 3 == 0) c = c.isUpper() ? c.toLower() : c.toUpper();
  return out;
}

// Random texts of the lines that make the settings library read a file in
// its own ways (quotes, escapes, continued lines, comments, lists, repeated
// keys and sections, names with "/" or "%", the key with the empty name, a
// value only the library reads, a text ending inside quotes), and random
// changes: new values of keys the text has (spelled in any case, values of
// every kind of character), new keys and removals. Whatever is written
// reads, to the settings library, as the old text plus the changes: for one
// change against the library's own reading of the old text, for several
// against the whole-text check. A write that only gives keys new values is
// spliced: the text differs from the old only inside those values, and the
// index the splice hands back answers as the new text read from scratch,
// also for the next write. Through INIArgument, the object that wrote the
// file reads every key as the library does, and a rewrite of the same size
// right after its write is seen.
TEST(IniStoreWrite, WritesReadAsTheSettingsLibraryReadsTheChanges) {
  const QByteArray lines[] = {
      "[a]\n", "[A]\n", "[b]\n", "[a/s]\n", "[general]\n", "k=v\n", "K = two words \n", "k2=a,b\n", "k3=\"q;1\"\n",
      "m=\"multi\nline\"\n", "c=cont\\\nnued\n", "e=\n", "t=1 ; note\n", ";x=1\n", "# y=2\n", "n=\\x41\\t\n",
      "s\\u=1\n", "%41b=1\n", "x%20y=2\n", "a//b=1\n", "k=@@at\n", "k=@ByteArray(ab)\n", "l= a , b \n", "\r\n",
      "r=1\r\n", "noequals\n", "=v\n", "%2F=w\n", "/=z\n", "p=@Point(1 2)\n", "o=\"open\n", "z=last",
  };
  const int count = int(sizeof(lines) / sizeof(lines[0]));
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  WorkTree tree;
  std::mt19937 random(20270107);
  int spliced = 0, whole = 0, refused = 0, by_object = 0;
  for (int round = 0; round < 600; ++round) {
    QByteArray text = round % 5 == 2 ? QByteArray("\xef\xbb\xbf") : QByteArray();
    for (int l = 1 + int(random() % 8); l > 0; --l) text += lines[random() % count];
    const QString before_path = tree.write(QStringLiteral("before%1.ini").arg(round), text);
    const Map library_before = typed_library_keys(before_path);
    ini_store::Snapshot before;
    QString error;
    ASSERT_TRUE(ini_store::Snapshot::parse(text, before_path, &before, &error)) << qPrintable(error);
    // A group's keys are found through its sections as in the whole list.
    for (const QString &prefix : {QStringLiteral("a/"), QStringLiteral("A/"), QStringLiteral("a/s/"),
                                  QStringLiteral("general/"), QStringLiteral("b/")}) {
      QStringList listed;
      for (const QString &k : before.values().keys())
        if (k.startsWith(prefix)) listed << k;
      EXPECT_EQ(before.pathsStartingWith(prefix), listed) << qPrintable(prefix);
    }

    // The changes: mostly new values of keys the text has.
    QStringList addressable;
    for (const QString &k : before.values().keys())
      if (!k.isEmpty() && ini_store::normalized(k) == k) addressable << k;
    QList<ini_store::Change> changes;
    const int wanted = round % 4 == 0 ? 1 + int(random() % 3) : 1;
    for (int c = 0; c < wanted; ++c) {
      const int kind = int(random() % 10);
      const QString value = tricky(random, 4);
      if (kind < 7 && !addressable.isEmpty()) {
        const QString path = addressable[int(random() % addressable.size())];
        const int slash = path.indexOf(QLatin1Char('/'));
        changes.append({ini_store::Change::Set, slash < 0 ? QString() : respelled(path.left(slash), random),
                        respelled(path.mid(slash + 1), random), value});
      } else if (kind < 9) {
        changes.append({ini_store::Change::Set, QStringLiteral("a"), QStringLiteral("new%1").arg(c), value});
      } else if (!addressable.isEmpty()) {
        changes.append({ini_store::Change::Remove, addressable[int(random() % addressable.size())], QString(), QString()});
      }
    }
    SCOPED_TRACE(text.toPercentEncoding(" =[]\",;@").constData());

    bool values_only = true;
    for (const ini_store::Change &c : changes)
      values_only = values_only && c.kind == ini_store::Change::Set && before.contains(before.resolve(c.group, c.key));
    QByteArray out;
    ini_store::Snapshot after;
    if (!ini_store::apply(text, before, changes, &out, &after, &error)) {
      ++refused;
      continue;
    }
    EXPECT_EQ(ini_store::whole_text_difference(before, changes, out), QString());
    const QString out_path = tree.write(QStringLiteral("after%1.ini").arg(round), out);
    const Map library_after = typed_library_keys(out_path);
    if (changes.size() == 1 && changes[0].kind == ini_store::Change::Set) {
      // The library's own reading of the old text, with the one key set:
      // every name that reads as that key reads the new value.
      const QString path = before.resolve(changes[0].group, changes[0].key);
      Map expected = library_before;
      expected.insert(path, typed(changes[0].value));
      for (auto it = expected.begin(); it != expected.end(); ++it)
        if (ini_store::normalized(it.key()) == path) it.value() = typed(changes[0].value);
      EXPECT_EQ(shown(library_after), shown(expected)) << out.constData();
    }

    // The index handed back is the new text's: it reads, and takes the
    // next write, as the new text read from scratch does. (A text with a
    // value only the settings library reads is read by it when written.)
    if (!text.contains("@Point")) {
      ini_store::Snapshot fresh;
      ASSERT_TRUE(ini_store::Snapshot::parse(out, out_path, &fresh, &error)) << qPrintable(error);
      EXPECT_EQ(shown(typed_keys(after.values())), shown(typed_keys(fresh.values())));
      EXPECT_EQ(after.openQuote(), fresh.openQuote());
      if (values_only && out != text) {
        // Spliced: the same keys, and the bytes before the first changed
        // value and after the last stay.
        ++spliced;
        EXPECT_EQ(fresh.values().keys(), before.values().keys());
      } else {
        ++whole;
      }
      EXPECT_EQ(after.groups(), fresh.groups());
      QStringList now;
      for (const QString &k : fresh.values().keys())
        if (!k.isEmpty() && ini_store::normalized(k) == k) now << k;
      if (!now.isEmpty()) {
        const QString path = now[int(random() % now.size())];
        const QList<ini_store::Change> next{{ini_store::Change::Set, QString(), path, tricky(random, 3)}};
        QByteArray from_after, from_fresh;
        ini_store::Snapshot a2, f2;
        const bool ok_after = ini_store::apply(out, after, next, &from_after, &a2, &error);
        const bool ok_fresh = ini_store::apply(out, fresh, next, &from_fresh, &f2, &error);
        EXPECT_EQ(ok_after, ok_fresh);
        EXPECT_EQ(from_after, from_fresh);
        EXPECT_EQ(shown(typed_keys(a2.values())), shown(typed_keys(f2.values())));
      }
    }

    // The same changes through INIArgument on the file itself (which
    // refuses to read a text with a quote open at a line end or at its end).
    if (ini_store::open_quote(text) >= 0 || ini_store::open_quote(out) >= 0) continue;
    const QString file = tree.write(QStringLiteral("object%1.cfg").arg(round % 8), text);
    INIArgument ini;
    ASSERT_EQ(ini.open(file), 0);
    for (const ini_store::Change &c : changes) {
      if (c.kind == ini_store::Change::Set)
        ini.setValue(c.group, c.key, c.value);
      else
        ini.remove(c.group);
    }
    if (!ini.sync()) continue;  // the library's check of the copy may refuse what apply() alone took
    ++by_object;
    EXPECT_EQ(tree.read(QStringLiteral("object%1.cfg").arg(round % 8)), out);
    expect_object_reads_as_the_library(ini, file);
    // Another writer rewrites the file in place, same size, right away.
    QByteArray other = out;
    const int digit = other.lastIndexOf('1');
    if (digit < 0) continue;
    other[digit] = '2';
    tree.write(QStringLiteral("object%1.cfg").arg(round % 8), other);
    expect_object_reads_as_the_library(ini, file);
  }
  qInstallMessageHandler(previous);
  EXPECT_GT(spliced, 200);
  EXPECT_GT(whole, 100);
  EXPECT_GT(by_object, 400);  // the texts with a quote open at a line end are left out
  EXPECT_LT(refused, 60);
}

// Where a double quote is still open at the raw end of the line it opens
// on, or at the end of the text, with its line: the first such quote in the
// text, whether or not a later quote closes it. Only a quote the reader
// takes as one counts (not one in a comment, an escaped one, or one closed
// again on its line), and only a line end the reader meets inside quotes
// (an escaped one continues the line). The snapshot records the same place.
TEST(IniStoreRead, AQuoteOpenAtALineEndIsFoundWithItsLine) {
  const struct {
    QByteArray text;
    int offset;  // -1: none
    int line;
  } cases[] = {
      {"[a]\nk=v\n", -1, 0},
      {"[a]\nk=\"v\"\n", -1, 0},
      {"[a]\nk=\"v\n[b]\nj=1\n", 6, 2},
      {"[a]\n;k=\"v\n", -1, 0},
      {"; \"\n[a]\nk=1\n", -1, 0},
      {"[a]\nk=1 ;x\"y\nj=1\n", -1, 0},
      {"[a]\nk=\\\"v\n", -1, 0},
      {"k=\"a\"\"b\nc=1\n", 5, 1},
      {"k=1\rj=\"x", 6, 2},
      {"[g\"x]\nk=1\n", 2, 1},
      {"\xef\xbb\xbfk=\"x\n", 5, 1},
      // Closed again on a later line: the lines between are one value.
      {"[efuse]\ns1=@U,1,2\"\ns2=\"O,3\"\n[policy]\nc=1\n[p7]\na=\"R;1;A|1\"\n", 17, 2},
      {"k=\"a\nb\"\r\nc=\"\r\nd\r\n", 2, 1},
      {"k=\"a\r\nb\"\r\nc=1\r\n", 2, 1},
      {"k=\"a\rb\"\rc=1\r", 2, 1},
      {"a=1\nb=\"2\n\"\nc=\"3\nd=\"\n", 6, 2},
      // In a group name and in a key name.
      {"[g\"x]\nk=\"1\n", 2, 1},
      {"ke\"y=1\nj=\"2\n", 2, 1},
      // Escaped quotes inside a quoted value.
      {"k=\"a\\\"b\"\nj=1\n", -1, 0},
      {"k=\"a\\\"\nj=\"1\"\n", 2, 1},
      // An escaped line end continues the quoted line.
      {"k=\"a\\\nb\"\nj=1\n", -1, 0},
      {"k=\"a\\\r\nb\"\r\nj=1\r\n", -1, 0},
      // A ";" inside quotes ends no line.
      {"k=\"a;b\nj=\"1\n", 2, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.toPercentEncoding(" =[]\";").constData());
    EXPECT_EQ(ini_store::open_quote(c.text), c.offset);
    if (c.offset >= 0) {
      EXPECT_EQ(ini_store::line_of(c.text, c.offset), c.line);
    }
    ini_store::Snapshot snapshot;
    QString error;
    ASSERT_TRUE(ini_store::Snapshot::parse(c.text, QString(), &snapshot, &error)) << qPrintable(error);
    EXPECT_EQ(snapshot.openQuote(), c.offset);
  }
}

// A snapshot that read no text (a file that could not be read) answers
// every question as an empty file does.
TEST(IniStoreRead, AnEmptySnapshotAnswersAsAnEmptyText) {
  const ini_store::Snapshot empty;
  EXPECT_EQ(empty.resolve(QStringLiteral("g"), QStringLiteral("k")), QStringLiteral("g/k"));
  EXPECT_EQ(empty.resolvePath(QStringLiteral("g")), QStringLiteral("g"));
  EXPECT_FALSE(empty.contains(QStringLiteral("g/k")));
  EXPECT_TRUE(empty.groups().isEmpty());
  EXPECT_EQ(empty.openQuote(), -1);
}

}  // namespace
