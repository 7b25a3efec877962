// The mail parser against Python's email package (compat32) over a corpus a
// committed script writes from fixed seeds, and composed messages read back
// by Python and by ripmime.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mail/MailParserUnit.h"
#include "streams/StreamTools.h"
#include "tests/mail/PythonPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

using namespace mail;
using Records = std::vector<std::vector<std::string>>;

// The folder comes from a macro that has to be defined when this is compiled. The corpus script
// mail_corpus.py is looked up directly below it.
std::string SourceFolder() {
  return QUILL_MAIL_TEST_DIR;
}

// Returns bare names, not paths, so callers put the folder in front again. A folder that cannot be
// opened gives an empty list and no error, which the corpus test catches by its lower limit on the
// count. The names are sorted because readdir promises no order.
std::vector<std::string> FilesIn(const std::string& Dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(Dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One part as both sides describe it.
struct TPartFacts {
  // The root message has depth 0 and each nesting level adds one. Together with the order of the
  // list this is enough to describe the tree.
  int Depth = 0;
  std::string Type;
  bool Leaf = false;
  // Payload holds decoded bytes and stays empty for a part with children. Charset and Encoding are
  // in lower case on both sides, so that Compare can use plain equality.
  std::string Payload, FileName, Charset, Encoding;
};

// The cast to unsigned char matters for bytes from 0x80 up: std::tolower has undefined behaviour
// for a negative value other than EOF.
std::string Lower(std::string S) {
  for (char& c : S) c = char(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

// Walks the tree in preorder: a part is pushed before its children, just as walk does in the
// Python script. Compare steps through both lists side by side and depends on this order. Every
// node must be a TMailStructure.
void OurFacts(TMimePart* Part, int Depth, std::vector<TPartFacts>& Out) {
  auto* s = dynamic_cast<TMailStructure*>(Part);
  TPartFacts f;
  f.Depth = Depth;
  TContentTypeHeader* ct = s->GetContentType();
  // A part without a Content-Type gets an empty type here; the default type is filled in later by
  // rule 1 of Compare.
  f.Type = ct ? ct->MimeType : std::string();
  f.Leaf = Part->ChildCount() == 0;
  if (f.Leaf && Part->MimeStream) f.Payload = Part->MimeStream->GetBodyText();
  if (TContentDispositionHeader* cd = s->GetContentDisposition()) f.FileName = cd->FileName;
  // The name parameter of Content-Type counts only when the disposition gives no filename.
  // Python's get_filename falls back in the same way, so the two sides stay comparable.
  if (f.FileName.empty() && ct) f.FileName = ct->Name;
  if (ct) f.Charset = Lower(ct->Charset);
  if (THeaderValue* te = s->FindHeaderValue("Content-Transfer-Encoding"))
    f.Encoding = Lower(te->GetMainValue());
  Out.push_back(f);
  for (int32_t i = 0; i < Part->ChildCount(); ++i) OurFacts(Part->GetChild(i), Depth + 1, Out);
}

// For one file path, answer returns a flat list with seven byte strings for each part, in the
// order that PythonFacts reads them. The recursion limit is raised because the walk recurses once
// per nesting level. The compat32 policy leaves encoded words in filenames undecoded, so name_of
// decodes them itself and keeps the raw form when that fails; surrogateescape brings undecodable
// bytes through unchanged.
const char* const kOracle = R"(import email
from email import policy
from email.header import decode_header, make_header
import sys
sys.setrecursionlimit(10000)

def name_of(part):
    f = part.get_filename()
    if f is None:
        return b''
    if '=?' in f:
        try:
            f = str(make_header(decode_header(f)))
        except Exception:
            pass
    return f.encode('utf-8', 'surrogateescape')

def walk(part, depth, out):
    leaf = not part.is_multipart()
    payload = (part.get_payload(decode=True) or b'') if leaf else b''
    out += [str(depth).encode(), part.get_content_type().encode(), b'1' if leaf else b'0', payload,
            name_of(part), (part.get_content_charset() or '').encode(),
            str(part.get('Content-Transfer-Encoding', '')).strip().lower().encode()]
    if not leaf:
        for sub in part.get_payload():
            walk(sub, depth + 1, out)

def answer(fields):
    msg = email.message_from_bytes(open(fields[0], 'rb').read(), policy=policy.compat32)
    out = []
    walk(msg, 0, out)
    return out
)";

// Turns the flat answer back into parts, seven fields at a time and in the order of the script's
// out list. With 14 fields the loop runs for i = 0 and i = 7. An incomplete group at the end would
// be dropped, since i + 7 must not exceed the size.
std::vector<TPartFacts> PythonFacts(const std::vector<std::string>& Fields) {
  std::vector<TPartFacts> out;
  for (size_t i = 0; i + 7 <= Fields.size(); i += 7) {
    TPartFacts f;
    f.Depth = std::stoi(Fields[i]);
    f.Type = Fields[i + 1];
    f.Leaf = Fields[i + 2] == "1";
    f.Payload = Fields[i + 3];
    f.FileName = Fields[i + 4];
    f.Charset = Fields[i + 5];
    f.Encoding = Fields[i + 6];
    out.push_back(f);
  }
  return out;
}

// Removes a CR only when an LF follows directly, so a lone CR survives: "a\r\nb\r" becomes
// "a\nb\r".
std::string LfOnly(std::string S) {
  std::string out;
  for (size_t i = 0; i < S.size(); ++i)
    if (!(S[i] == '\r' && i + 1 < S.size() && S[i + 1] == '\n')) out += S[i];
  return out;
}

// Compares the two descriptions part by part; every difference allowed is
// one of the rules below.
void Compare(const std::string& Name, const std::vector<TPartFacts>& Ours,
             const std::vector<TPartFacts>& Py) {
  // Two separate positions are needed because some rules skip a subtree on one side only.
  size_t o = 0, p = 0;
  // Call this after p has moved past a part: it then jumps over that part's descendants, which in
  // preorder are the deeper entries that follow. With depths 0, 1, 2, 2, 1 and p just past the
  // first part of depth 1, it stops at index 4.
  auto skip_python_below = [&](int Depth) {
    while (p < Py.size() && Py[p].Depth > Depth) ++p;
  };
  auto skip_ours_below = [&](int Depth) {
    while (o < Ours.size() && Ours[o].Depth > Depth) ++o;
  };
  while (o < Ours.size() && p < Py.size()) {
    const TPartFacts& a = Ours[o];
    const TPartFacts& b = Py[p];
    // Unequal depths mean the lists are out of step and later pairs would say nothing, so the
    // assertion leaves Compare. The caller still goes on to the next file.
    ASSERT_EQ(a.Depth, b.Depth) << Name << " part " << o;
    std::string type = a.Type;
    // Rule 1: a part without a Content-Type (or without a subtype) is
    // text/plain to Python, message/rfc822 inside a digest; Python then
    // parses a digest part as a message, which this parser leaves a leaf.
    bool untyped_digest = false;
    // The test for a slash covers both an empty type and a bare word such as "text".
    if (type.find('/') == std::string::npos) {
      type = "text/plain";
      if (b.Type == "message/rfc822") {
        type = b.Type;
        untyped_digest = true;
      }
    }
    EXPECT_EQ(type, b.Type) << Name << " part " << o;
    // Rule 2: below MaxPartDepth this parser keeps a multipart as a leaf.
    const bool depth_limit = a.Depth >= MaxPartDepth;
    // Rule 3: a Base64-encoded message/rfc822 is decoded before it is read;
    // Python reads the encoded text as a message.
    const bool encoded_message = a.Type == "message/rfc822" && a.Encoding == "base64";
    // Only Python's list is skipped, as the part has no children on this side. Payload, name and
    // charset are not compared for such parts.
    if (untyped_digest || depth_limit) {
      ++o;
      ++p;
      skip_python_below(a.Depth);
      continue;
    }
    // Either side may have built a subtree from its own reading of the body, so both are skipped
    // down to the next part at this depth or above.
    if (encoded_message) {
      ++o;
      ++p;
      skip_python_below(a.Depth);
      skip_ours_below(a.Depth);
      continue;
    }
    EXPECT_EQ(a.Leaf, b.Leaf) << Name << " part " << o;
    // Rule 4: uuencoded bodies stay text here (their "begin" and size lines
    // are not Base64); Python decodes them.
    if (a.Leaf && a.Encoding != "x-uuencode") {
      // Work on copies, because the next rules change the texts before they are compared. Exactly
      // one extra line break at the end of Python's payload is forgiven: "B\n" passes against "B",
      // but "B\n\n" does not.
      std::string ours = a.Payload, theirs = b.Payload;
      // Rule 5: Python gives quoted-printable line breaks as LF.
      if (a.Encoding == "quoted-printable") {
        ours = LfOnly(ours);
        theirs = LfOnly(theirs);
      }
      // Rule 6: the line break that ends a body read to the end of the
      // input belongs to Python's payload, not to the part here.
      if (theirs != ours && (theirs == ours + "\n" || theirs == ours + "\r\n")) theirs = ours;
      EXPECT_EQ(ours, theirs) << Name << " part " << o << " " << a.Type;
    }
    // Rule 7: a plain filename and its RFC 2231 form in one header: the
    // RFC 2231 form is the value here, Python keeps the plain one.
    if (Name.find("both-filenames") == std::string::npos) {
      EXPECT_EQ(a.FileName, b.FileName) << Name << " part " << o;
    }
    EXPECT_EQ(a.Charset, b.Charset) << Name << " part " << o;
    ++o;
    ++p;
  }
  // The loop ends when either list runs out, so these two checks are what reveals parts that just
  // one side has found.
  EXPECT_EQ(o, Ours.size()) << Name;
  EXPECT_EQ(p, Py.size()) << Name;
}

TEST(MailParserPeers, CorpusAgainstPythonEmail) {
  QUILL_REQUIRE_PYTHON();
  quilltest::TempDir dir;
  const std::string corpus = dir.file("corpus");
  const quilltest::ToolResult made =
      quilltest::RunTool({mailtest::kPython, SourceFolder() + "/mail_corpus.py", corpus});
  ASSERT_TRUE(made.Ok()) << made.Err;
  const std::vector<std::string> names = FilesIn(corpus);
  // Guards against a script that succeeds but writes next to nothing, which would let the loop
  // below pass without testing much.
  ASSERT_GT(names.size(), 60u);
  Records records;
  for (const auto& n : names) records.push_back({corpus + "/" + n});
  const Records answers = mailtest::AskPython(dir, kOracle, records);
  // Answers are matched to files by index, so the counts must agree before the loop reads
  // answers[i].
  ASSERT_EQ(answers.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    auto m = TMailParser::ParseFile(corpus + "/" + names[i], false, 0);
    std::vector<TPartFacts> ours;
    OurFacts(m.get(), 0, ours);
    Compare(names[i], ours, PythonFacts(answers[i]));
  }
}

// A composed message: a text part and attachments of every transfer
// encoding with names that need RFC 2231 or RFC 2047.
core::Ref<TMailStructure> Composed(
    const std::vector<std::pair<std::string, std::string>>& Attachments) {
  // The text part is added first and becomes child 0, so attachment i is child i + 1 when the
  // message is read back.
  auto m =
      core::MakeRef<TMailStructure>(core::MakeRef<TContentTypeHeader>("multipart/mixed"), true);
  m->GetSubject(true)->SetText("Anh\xC3\xA4nge");
  m->GetFrom(true)->First(false)->SetAddress("a@example.com");
  m->AddTextPart("text/plain", "Hallo \xE2\x82\xAC\r\n", me8bit, "utf-8", meQuoted);
  const TMIMEEncoding encodings[] = {meBase64, meQuoted, meBase64, me8bit};
  // The encodings go round by index. With the four sample attachments, data.bin and the PDF are
  // written as Base64, notes.txt as quoted-printable and plain.txt as 8bit. The stream pointer is
  // released, so nothing here frees it.
  for (size_t i = 0; i < Attachments.size(); ++i)
    m->AddAttachment("application/octet-stream",
                     streams::TStreamTools::StringToStream(Attachments[i].second).release(),
                     Attachments[i].first, true, "attachment", {}, encodings[i % 4]);
  return m;
}

std::vector<std::pair<std::string, std::string>> SampleAttachments() {
  // The factor 7919 is odd, so any 256 values of i in a row yield every byte value once, starting
  // 0, 239, 222. NUL, CR, LF and bytes above 0x7F are therefore all covered, and 5000 bytes fill
  // many Base64 lines.
  std::string binary;
  for (int i = 0; i < 5000; ++i) binary += char((i * 7919) & 0xFF);
  return {{"data.bin", binary},
          {"notes.txt", "line one\r\nline two = three\r\n"},
          {"r\xC3\xA9sum\xC3\xA9.pdf", "%PDF-1.4 \x01\x02"},
          {"plain.txt", "just text\r\n"}};
}

// Three readers check one file. This project's parser comes first because it needs no outside
// tool, so its checks still run where Python or ripmime is absent.
TEST(MailParserPeers, ComposedMessagesReadByPythonAndRipmime) {
  quilltest::TempDir dir;
  const auto attachments = SampleAttachments();
  const std::string file = dir.file("composed.eml");
  Composed(attachments)->SaveToFile(file, false);

  // Our own parser.
  auto back = TMailParser::ParseFile(file, false, 0);
  ASSERT_EQ(back->ChildCount(), int32_t(attachments.size()) + 1);
  for (size_t i = 0; i < attachments.size(); ++i) {
    auto* part = dynamic_cast<TMailStructure*>(back->GetChild(int32_t(i) + 1));
    EXPECT_EQ(part->GetContentDisposition()->FileName, attachments[i].first);
    EXPECT_EQ(part->MimeStream->GetBodyText(), attachments[i].second) << attachments[i].first;
  }

  if (access(mailtest::kPython, X_OK) == 0) {
    // Here the default policy is used, which decodes the headers, unlike compat32 in kOracle.
    // iter_attachments passes over the text part, so the answer is the subject followed by a name
    // and a content for each attachment.
    const char* const kScript = R"(import email
from email import policy
def answer(fields):
    msg = email.message_from_bytes(open(fields[0], 'rb').read(), policy=policy.default)
    out = [str(msg['Subject']).encode()]
    for part in msg.iter_attachments():
        out += [part.get_filename().encode(), part.get_content()]
    return out
)";
    const Records answers = mailtest::AskPython(dir, kScript, {{file}});
    ASSERT_EQ(answers.size(), 1u);
    // Four attachments give 1 + 2 * 4 = 9 fields. Attachment i has its name at 1 + 2 * i and its
    // bytes at 2 + 2 * i, so the second one is found at 3 and 4.
    ASSERT_EQ(answers[0].size(), 1 + 2 * attachments.size());
    EXPECT_EQ(answers[0][0], "Anh\xC3\xA4nge");
    for (size_t i = 0; i < attachments.size(); ++i) {
      EXPECT_EQ(answers[0][1 + 2 * i], attachments[i].first);
      EXPECT_EQ(answers[0][2 + 2 * i], attachments[i].second) << attachments[i].first;
    }
  }

  const quilltest::ToolResult probe = quilltest::RunTool({"ripmime", "-V"});
  // Skipping ends the test at this point. It has to stay behind the other two readers, or a
  // machine without ripmime would not run their checks.
  if (probe.ExitCode < 0) GTEST_SKIP() << "ripmime is missing (Debian package ripmime)";
  const std::string out = dir.file("ripped");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  const quilltest::ToolResult rip =
      quilltest::RunTool({"ripmime", "-i", file, "-d", out, "--no-nameless"});
  ASSERT_TRUE(rip.Ok()) << rip.Err;
  for (const auto& [name, bytes] : attachments) {
    std::string ripped = quilltest::ReadFileBytes(out + "/" + name);
    // ripmime keeps the line break in front of the next delimiter, which
    // belongs to the delimiter, in bodies that are not Base64.
    if (ripped == bytes + "\r\n") ripped = bytes;
    // For notes.txt, which itself ends in CR LF, a result with two of them at the end is accepted,
    // since one is taken off above. Any other difference fails.
    EXPECT_EQ(ripped, bytes) << name;
  }
}

TEST(MailParserPeers, PythonGeneratedMessages) {
  QUILL_REQUIRE_PYTHON();
  quilltest::TempDir dir;
  // Each answer holds the raw message, the decoded subject and then a name and data pair per
  // attachment. The seed decides all random choices, so a failing message can be made again.
  // Attachments may be empty, and the name of 90 letters is long enough to need special treatment
  // in the header.
  const char* const kScript = R"(from email.message import EmailMessage
from email import policy
import random
def answer(fields):
    rnd = random.Random(int(fields[0]))
    msg = EmailMessage()
    msg['Subject'] = 'Gr\u00fc\u00dfe ' + str(rnd.random())
    msg['From'] = 'J\u00f6rg <j@example.org>'
    msg.set_content('Hallo W\u00e9lt\n' * rnd.randint(1, 50))
    msg.add_alternative('<p>Hallo</p>', subtype='html')
    out = []
    for i in range(rnd.randint(1, 3)):
        data = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(0, 3000)))
        name = rnd.choice(['a.bin', 'r\u00e9sum\u00e9.bin', 'with space.bin', 'x' * 90 + '.bin'])
        msg.add_attachment(data, maintype='application', subtype='octet-stream', filename=name)
        out += [name.encode(), data]
    raw = msg.as_bytes(policy=policy.SMTP)
    return [raw, msg['Subject'].encode()] + out
)";
  Records records;
  for (int seed = 0; seed < 20; ++seed) records.push_back({std::to_string(seed)});
  const Records answers = mailtest::AskPython(dir, kScript, records);
  ASSERT_EQ(answers.size(), records.size());
  for (const auto& a : answers) {
    // The script adds at least one attachment, so four fields are the minimum: message, subject,
    // one name and its data.
    ASSERT_GE(a.size(), 4u);
    auto m = TMailParser::ParseStream(streams::TStreamTools::StringToStream(a[0]).release(), true,
                                      false, 0);
    EXPECT_EQ(m->GetHeaderText("Subject"), a[1]);
    TMimeFindAttributes named;
    // The mask accepts any name; the count below expects it to find the attachments and leave out
    // the two text bodies, which have no name.
    named.NameMask = ".*";
    core::Ref<TMimePartList> found;
    m->FindParts(named, found, 0, true);
    // With two attachments the answer has 6 fields, and 2 * 2 equals 6 - 2. The order matters too,
    // since part i is compared with the pair at 2 + 2 * i.
    ASSERT_EQ(size_t(found->Count()) * 2, a.size() - 2);
    for (int32_t i = 0; i < found->Count(); ++i) {
      auto* part = dynamic_cast<TMailStructure*>(found->GetItem(i));
      EXPECT_EQ(part->GetContentDisposition()->FileName, a[2 + 2 * i]);
      EXPECT_EQ(part->MimeStream->GetBodyText(), a[3 + 2 * i]);
    }
    bool html = false;
    // With false as first argument the HTML alternative is chosen and html is set to true. Only 12
    // characters are compared, the length of <p>Hallo</p>, because Python ends the text with a
    // line break of its own.
    EXPECT_EQ(m->GetBody(false, html).substr(0, 12), "<p>Hallo</p>");
    EXPECT_TRUE(html);
  }
}

}  // namespace
