// XML side input: which files of a recording directory are read, the top-element check,
// unsupported elements, and that a recording's XML cannot make the parser fetch files or
// expand entities without bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "Play/KSExporter/KSExporter_XmlInput.h"
#include "support/TestSupport.h"

namespace {

using kestrel::KSExporter_ProcessEmbeddedXMLFiles;
using kestrel::KSExporter_ReadAndProcessXMLFile;

// Fixture that judges the XML reader by the messages it leaves on standard error. The parser is
// started once for the whole suite and shut down after the last test, while each test gets its own
// directory and error variable.
class XmlInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(kestrel::KSExporter_XMLStartup()); }
  static void TearDownTestSuite() { kestrel::KSExporter_XMLShutdown(); }

  // What the action printed on standard error.
  template <class F>
  std::string Stderr(F action) {
    // Descriptor 2 itself is redirected, not just the stdio stream, so text written straight to
    // the descriptor is caught too. The file is truncated on each call, so the result holds only
    // this action's output.
    const std::string path = tmp / "stderr.txt";
    // Text buffered earlier must go to the real standard error, or it would turn up in the
    // capture.
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    action();
    // Flushed while descriptor 2 still points at the file; after the restore, buffered text would
    // miss the capture.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return krel_test::ReadFile(path);
  }

  // The search resumes one character after each hit, so overlapping matches count as well: "aa"
  // occurs twice in "aaa".
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }

  krel_test::TempDir tmp;
  KvError err = nullptr;
};

TEST_F(XmlInput, OnlyNamesEndingInDotXmlAreRead) {
  const std::string dir = tmp / "rec";
  std::filesystem::create_directory(dir);
  // Each file has a top element of its own, none of them "kestrel", so a file that is read gives
  // itself away by the tag or path in its complaint.
  krel_test::WriteFile(dir + "/a.xml", "<root/>");
  krel_test::WriteFile(dir + "/notes.XML", "<notes/>");
  krel_test::WriteFile(dir + "/.xml", "<dot/>");
  std::filesystem::create_directory(dir + "/sub.xml");
  std::string err_text = Stderr([&] { KSExporter_ProcessEmbeddedXMLFiles(dir.c_str(), &err); });
  EXPECT_NE(err_text.find("error: XML-document \"" + dir +
                          "/a.xml\" does not contain a toplevel \"kestrel\" element.(instead, the "
                          "toplevel element has the tagname \"root\")"),
            std::string::npos)
      << err_text;
  // Matches both the file name and its top element, so either kind of message would fail the test.
  EXPECT_EQ(err_text.find("notes"), std::string::npos) << err_text;
  EXPECT_EQ(err_text.find("dot"), std::string::npos) << err_text;
  EXPECT_EQ(err_text.find("sub.xml"), std::string::npos) << err_text;
}

TEST_F(XmlInput, EveryUnknownChildElementIsReported) {
  const std::string file = tmp / "side.xml";
  krel_test::WriteFile(file, "<kestrel>text<overlay a='1'/> more <!-- c --><cursor/></kestrel>");
  std::string text = Stderr([&] { KSExporter_ReadAndProcessXMLFile(file, &err); });
  // Exactly two: the text pieces and the comment between the elements must not be reported.
  EXPECT_EQ(Count(text, "ksexporter: error: unsupported XML-element with tagname"), 2) << text;
  EXPECT_NE(text.find("tagname \"overlay\"\n"), std::string::npos);
  EXPECT_NE(text.find("tagname \"cursor\"\n"), std::string::npos);
  // Without a DTD validation complains, yet the file is processed.
  EXPECT_NE(text.find("Error parsing XML-file \"" + file + "\" :"), std::string::npos) << text;
}

TEST_F(XmlInput, BrokenFilesAreSkippedWithTheirReason) {
  const std::string file = tmp / "broken.xml";
  krel_test::WriteFile(file, "<kestrel><a></kestrel>");
  std::string text = Stderr([&] { KSExporter_ReadAndProcessXMLFile(file, &err); });
  EXPECT_NE(text.find("Fatal Error parsing XML-file \"" + file + "\" :1,"), std::string::npos) << text;
  EXPECT_NE(text.find("Fatal errors encountered while parsing XML-file \"" + file + "\", therefore skipping it\n"),
            std::string::npos)
      << text;
  // No child element may be handled once the parse has failed.
  EXPECT_EQ(text.find("unsupported"), std::string::npos) << text;
}

TEST_F(XmlInput, NoExternalEntityOrDtdIsFetched) {
  const std::string leak = tmp / "leak.xml";
  krel_test::WriteFile(leak, "<leaked/>");
  const std::string dtd = tmp / "ext.dtd";
  krel_test::WriteFile(dtd, "<!ENTITY fromdtd '<dtdleak/>'>");
  const std::string file = tmp / "side.xml";
  // If &x; were replaced by the file's content, "leaked" would become a child of the top element
  // and be reported as unsupported.
  krel_test::WriteFile(file, "<?xml version='1.0'?>\n<!DOCTYPE kestrel SYSTEM '" + dtd +
                                 "' [<!ENTITY x SYSTEM '" + leak + "'>]>\n<kestrel>&x;<known/></kestrel>");
  std::string text = Stderr([&] { KSExporter_ReadAndProcessXMLFile(file, &err); });
  EXPECT_EQ(text.find("leaked"), std::string::npos) << text;
  EXPECT_EQ(text.find("dtdleak"), std::string::npos) << text;
  // Shows that the document was processed, since the absence checks above would also hold for a
  // skipped file.
  EXPECT_NE(text.find("tagname \"known\""), std::string::npos) << text;
}

TEST_F(XmlInput, EntityExpansionIsLimited) {
  std::string doc = "<?xml version='1.0'?>\n<!DOCTYPE kestrel [\n<!ENTITY a0 '<e/>'>\n";
  // Each entity refers four times to the one before it, so a1 gives 4 elements, a2 gives 16 and a3
  // gives 64, while the file itself stays tiny.
  for (int i = 1; i <= 12; i++)
    doc += "<!ENTITY a" + std::to_string(i) + " '" + std::string("&a") + std::to_string(i - 1) + ";" +
           "&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) +
           ";'>\n";
  doc += "]>\n<kestrel>&a12;</kestrel>";  // 4^12 = 16.7 million elements when expanded
  const std::string file = tmp / "bomb.xml";
  krel_test::WriteFile(file, doc);
  std::string text = Stderr([&] { KSExporter_ReadAndProcessXMLFile(file, &err); });
  EXPECT_NE(text.find("therefore skipping it"), std::string::npos) << text.substr(0, 500);
  // Whatever is reported before the parser gives up, at most 1000 messages may appear.
  EXPECT_LT(Count(text, "unsupported"), 1001);
}

}  // namespace
