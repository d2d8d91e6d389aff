// The rules of downloads that need no engine: names, numbering, placing, the unprompted limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "facilities/downloads/download_folder.h"
#include "facilities/downloads/download_limit.h"
#include "facilities/downloads/download_name.h"
#include "facilities/downloads/download_progress.h"
#include "facilities/downloads/download_report.h"
#include "facilities/downloads/runnable_file.h"
#include "facilities/downloads/stale_downloads.h"
#include "scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;

// Exercises the download helpers directly, without an engine: tables of input and expected output
// for the functions that work on text, and real files in a scratch directory for those that touch
// the disk. On disk a download goes through a fixed sequence: a hidden temporary is created and
// held, filled, released, then either placed under a free name or discarded. The cleanup of stale
// files depends on that hold, so the order of create, write and release matters in the folder
// tests. The limit on unprompted downloads takes its clock as an argument, so no test has to
// sleep.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line can already read the file. An existing file of that name is truncated.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Directory iteration has no defined order, so the names are sorted to compare with exact lists.
// Hidden files are included, which lets a test notice a leftover temporary. Sorting is by byte: a
// blank comes before a dot, so "Bericht (1).pdf" precedes "Bericht.pdf".
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The encoded `filename*` wins over `filename` whichever comes first, unless its charset is not
// supported: the KOI8-R case falls back to "plain.txt". The same letter arrives as %C3%BC in UTF-8
// and as %FC in ISO-8859-1, and both must come out as UTF-8. A header without a name gives an
// empty string, which sends the caller on to its next source.
TEST(DownloadName, ContentDispositionForms) {
  const struct {
    const char* header;
    const char* name;
  } cases[] = {
      {"attachment; filename=\"Bericht.pdf\"", "Bericht.pdf"},
      {"attachment; filename=Bericht.pdf", "Bericht.pdf"},
      {"attachment;filename=\"a \\\"quoted\\\" name.txt\"", "a \"quoted\" name.txt"},
      {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''%C3%9Cbersicht%202024.txt",
       "Übersicht 2024.txt"},
      {"attachment; filename*=utf-8'de'Gr%C3%BC%C3%9Fe.txt; filename=\"Gruesse.txt\"", "Grüße.txt"},
      {"attachment; filename*=iso-8859-1''Gr%FC%DFe.txt", "Grüße.txt"},
      {"attachment; filename*=KOI8-R''%C1.txt; filename=plain.txt", "plain.txt"},
      {"attachment; FileName=\"upper.txt\"", "upper.txt"},
      {"attachment", ""},
      {"inline; size=12", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_disposition_filename(c.header), c.name) << c.header;
  }
}

// Cleaning keeps what follows the last slash or backslash, strips blanks and dots from the front,
// and drops control and invisible characters. Invalid UTF-8 is replaced byte by byte: \xff\xfe
// becomes two replacement characters. An empty result means that nothing usable was left, and the
// caller must choose another name.
TEST(DownloadName, SafeNames) {
  const std::string long_stem(300, 'a');
  const struct {
    // A std::string rather than a char pointer, because one case contains a NUL. Its explicit
    // length of 12 is 3 + 1 + 8 bytes; without it the text would end after "nul".
    std::string candidate;
    std::string name;
  } cases[] = {
      {"Bericht.pdf", "Bericht.pdf"},
      {"../../x.sh", "x.sh"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {".bashrc", "bashrc"},
      {"...hidden.txt", "hidden.txt"},
      {"..", ""},
      {"dir/", ""},
      {"  spaced .txt  ", "spaced .txt"},
      {"bell\a\ttab\nline\x7f.txt", "belltabline.txt"},
      {"c1\xc2\x85next.txt", "c1next.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"bad\xff\xfeutf8.txt", "bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt"},
      {"Übersicht.pdf", "Übersicht.pdf"},
      // Blanks and dots in turn, however often: never a hidden name.
      {". .directory", "directory"},
      {". . .profile", "profile"},
      {" .. . ..bashrc ", "bashrc"},
      {". . ", ""},
      // Characters that are not shown: the name read is the name saved.
      {"Rechnung-2024\u202efdp.exe", "Rechnung-2024fdp.exe"},  // right-to-left override
      {"a\u2067b\u2069\u200e.txt", "ab.txt"},                  // isolates, direction mark
      {"\u200b.profile", "profile"},                           // zero-width space
      {"\ufeffBOM\u2060.txt", "BOM.txt"},                      // byte order mark, joiner
      {"Re\u00adchnung.pdf", "Rechnung.pdf"},                  // soft hyphen
      {"tag\U000e0041.txt", "tag.txt"},                        // tag character
      {"two\u2028lines\u2029.txt", "twolines.txt"},            // line, paragraph separator
      {"\u202e\u200d", ""},
      {"العربية.txt", "العربية.txt"},  // right-to-left letters are letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.candidate), c.name) << c.candidate;
  }
}

TEST(DownloadName, LongNamesKeepTheirExtensionAndWholeCharacters) {
  // 307 bytes go in. Just the last extension is kept: ".tar" belongs to the stem and is cut away
  // with its end, hence "a.gz" below.
  const std::string long_ascii = safe_file_name(std::string(300, 'a') + ".tar.gz");
  EXPECT_EQ(long_ascii.size(), kMaxFileNameBytes);
  EXPECT_TRUE(long_ascii.ends_with("a.gz"));

  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "ü";  // two bytes each
  const std::string cut = safe_file_name(umlauts + "x.pdf");
  // At most the limit, not exactly: the cut has to fall between two-byte characters, so the result
  // may be a byte shorter. The "x" at the end of the stem is lost to the cut.
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  EXPECT_TRUE(cut.ends_with("ü.pdf")) << cut;
  EXPECT_EQ(safe_file_name(cut), cut);  // still valid UTF-8: nothing replaced

  // The input already fills the limit, so the five bytes of " (12)" must displace five bytes of
  // the stem; otherwise the numbered name would be too long to create.
  const std::string numbered = numbered_file_name(long_ascii, 12);
  EXPECT_EQ(numbered.size(), kMaxFileNameBytes);
  EXPECT_TRUE(numbered.ends_with("a (12).gz"));
}

// The header comes first, then the link's attribute, then the URL, and finally the fixed name
// "download". Each candidate counts after cleaning, so one that cleans to nothing is passed over
// like a missing one.
TEST(DownloadName, SourcesInOrder) {
  EXPECT_EQ(download_file_name("attachment; filename=\"server.pdf\"", "attribute.pdf",
                               "https://example.org/files/url.pdf"),
            "server.pdf");
  // The header does give a name here, but "../.." cleans to an empty string, so the attribute is
  // used.
  EXPECT_EQ(download_file_name("attachment; filename=\"../..\"", "attribute.pdf",
                               "https://example.org/files/url.pdf"),
            "attribute.pdf");
  // Query and fragment are removed and the escapes decoded: %C3%9F is one letter, %20 a blank.
  EXPECT_EQ(download_file_name("", "", "https://example.org/files/Gro%C3%9F%20Bild.png?x=1#y"),
            "Groß Bild.png");
  // Decoding has to come before cleaning. %2e%2e%2f turns into "../", which would survive in the
  // name if the steps were swapped.
  EXPECT_EQ(download_file_name("", "", "https://example.org/files/%2e%2e%2fup.txt"), "up.txt");
  EXPECT_EQ(download_file_name("", "", "https://example.org/"), "download");
  // data: and blob: URLs have text after their last slash too, but it is no file name and must not
  // be offered as one.
  EXPECT_EQ(download_file_name("", "", "data:text/plain,hello"), "download");
  EXPECT_EQ(download_file_name("", "", "blob:https://example.org/8d2c-11"), "download");
  EXPECT_EQ(url_file_name("file:///home/ada/a%20b.txt"), "a b.txt");
  // %E2%80%AE is the right-to-left override in UTF-8. It is invisible to the cleaning until the
  // escapes are decoded.
  EXPECT_EQ(download_file_name("attachment; filename*=UTF-8''Rechnung-2024%E2%80%AEfdp.exe", "",
                               "https://example.org/files/get"),
            "Rechnung-2024fdp.exe");
}

// The number goes before the last extension, or at the end when there is none. Number 0 returns
// the name unchanged, so a search for a free name can start counting there.
TEST(DownloadName, Numbering) {
  EXPECT_EQ(numbered_file_name("Bericht.pdf", 0), "Bericht.pdf");
  EXPECT_EQ(numbered_file_name("Bericht.pdf", 1), "Bericht (1).pdf");
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
}

// The body is escaped as markup, in the file name and in the reason alike, while quotes stay as
// they are. Text that already looks escaped is escaped again, "&amp;" to "&amp;amp;", so that it
// is displayed as it was written. A failure without a file name puts "Download" in its place.
TEST(DownloadReport, BodiesShowNamesAndReasonsAsWritten) {
  const struct {
    DownloadReport report;
    const char* summary;
    const char* body;
  } cases[] = {
      {saved_download_report("Bericht März.pdf"), "Download abgeschlossen", "Bericht März.pdf"},
      {saved_download_report("Rechnung <2024> & Co.pdf"), "Download abgeschlossen",
       "Rechnung &lt;2024&gt; &amp; Co.pdf"},
      {saved_download_report("<b>fett</b> &amp; \"zitiert\" 'so'.txt"), "Download abgeschlossen",
       "&lt;b&gt;fett&lt;/b&gt; &amp;amp; \"zitiert\" 'so'.txt"},
      {failed_download_report("a&b.bin", "Error <500>"), "Download fehlgeschlagen",
       "a&amp;b.bin: Error &lt;500&gt;"},
      {failed_download_report("", "cannot create the download folder"), "Download fehlgeschlagen",
       "Download: cannot create the download folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.report.summary, c.summary) << c.body;
    EXPECT_EQ(c.report.body, c.body);
  }
}

// The last extension decides, compared whole and without regard to case. "setup.exe.txt" therefore
// counts as text, "script.shx" does not match "sh", and "exe" or "brun" have no dot and so no
// extension.
TEST(RunnableFile, ByName) {
  const struct {
    const char* name;
    bool runs_code;
  } cases[] = {
      {"Rechnung-2024fdp.exe", true},
      {"SETUP.EXE", true},
      {"Werkzeug.AppImage", true},
      {"werkzeug.appimage", true},
      {"start.desktop", true},
      {"install.sh", true},
      {"paket.msi", true},
      {"alt.BAT", true},
      {"app.jar", true},
      {"installer.run", true},
      {"paket.deb", true},
      {"Bericht.pdf", false},
      {"setup.exe.txt", false},
      {"exe", false},
      {"brun", false},
      {"archiv.tar.gz", false},
      {"script.shx", false},
      {"Notizen.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_code_by_name(c.name), c.runs_code) << c.name;
}

TEST(RunnableFile, ByTheContentTypeOfNameAndFirstBytes) {
  ScratchDir scratch{"runnable"};
  // 7 + 57 = 64 bytes, the length of a 64-bit ELF header.
  const std::string elf = "\177ELF\2\1\1" + std::string(57, '\0');  // how a 64-bit program starts
  const struct {
    const char* name;
    std::string content;
    bool runs_code;
  } cases[] = {
      {"Rechnung.exe", "MZ", true},                    // by the name alone
      {"setup", elf, true},                            // a program without an extension
      {"start", "#!/bin/sh\necho hallo\n", true},      // a script without an extension
      {"werkzeug.py", "print('hallo')\n", true},       // a script type the name gives
      {"Notizen.txt", "Notizen vom Montag\n", false},  // text is shown, not run
      {"notizen", "Notizen vom Montag\n", false},
      {"seite.html", "<!doctype html><p>Hallo</p>\n", false},
      {"Bericht.pdf", "%PDF-1.7\n", false},
  };
  for (const auto& c : cases) {
    const fs::path path = scratch.path() / c.name;
    // The file must exist with its content before the check, since "setup" and "start" can be
    // recognised by their first bytes alone.
    write_file(path, c.content);
    EXPECT_EQ(runs_code_when_opened(path.string()), c.runs_code) << c.name;
  }
}

// GoogleTest builds a new fixture for each test, so the tests can compare the folder's whole
// content with an exact list.
class DownloadFolderTest : public ::testing::Test {
 protected:
  ScratchDir scratch_{"downloads"};
  fs::path folder() const { return scratch_.path(); }

  // Leaves a file in the state of a finished download: filled, no longer held, still under its
  // hidden name. The caller then has to place or discard it.
  std::string temporary_with(const std::string& content) {
    Result<TemporaryDownload> temporary = create_temporary_download(folder());
    EXPECT_TRUE(temporary) << temporary.error();
    write_file(temporary->path, content);
    release_temporary_download(*temporary);
    return temporary->path;
  }
};

TEST_F(DownloadFolderTest, FolderChoice) {
  EXPECT_EQ(download_folder("/home/ada/Downloads/", "/home/ada"), "/home/ada/Downloads");
  EXPECT_EQ(download_folder("/home/ada/Empfangen", "/home/ada"), "/home/ada/Empfangen");
  // The home directory itself is not accepted as the download folder, even when written with a
  // trailing slash; "Downloads" below it is used instead.
  EXPECT_EQ(download_folder("/home/ada/", "/home/ada"), "/home/ada/Downloads");
  EXPECT_EQ(download_folder("", "/home/ada"), "/home/ada/Downloads");

  // Two levels are missing, so the parents have to be created as well.
  const fs::path missing = folder() / "a" / "Downloads";
  ASSERT_TRUE(ensure_folder(missing.string()));
  EXPECT_TRUE(fs::is_directory(missing));
  // A regular file where a directory is needed makes the creation fail whatever the permissions,
  // so the result does not depend on the user running the tests.
  write_file(folder() / "file", "x");
  Status blocked = ensure_folder((folder() / "file" / "sub").string());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("cannot create the download folder"), std::string::npos);
}

TEST_F(DownloadFolderTest, TemporaryFilesAreHiddenAndDistinct) {
  const std::string first = temporary_with("");
  const std::string second = temporary_with("");
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::path(first).filename().string().starts_with(kTemporaryDownloadPrefix));
  struct stat info {};
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Numbers 0 and 1 are taken, so the third file gets number 2. The exact list at the end also shows
// that the temporary has left the folder.
TEST_F(DownloadFolderTest, PlacingNeverOverwrites) {
  write_file(folder() / "Bericht.pdf", "first");
  write_file(folder() / "Bericht (1).pdf", "second");
  Result<std::string> placed =
      place_download(temporary_with("third"), folder().string(), "Bericht.pdf");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, (folder() / "Bericht (2).pdf").string());
  EXPECT_EQ(read_all(folder() / "Bericht.pdf"), "first");
  EXPECT_EQ(read_all(folder() / "Bericht (1).pdf"), "second");
  EXPECT_EQ(read_all(*placed), "third");
  EXPECT_EQ(names_in(folder()),
            (std::vector<std::string>{"Bericht (1).pdf", "Bericht (2).pdf", "Bericht.pdf"}));
}

TEST_F(DownloadFolderTest, DownloadsOfOneNameAtOnceKeepEveryFile) {
  constexpr int kDownloads = 8;
  std::vector<std::string> temporaries;
  // The temporaries are made one after another beforehand, so that the threads compete for nothing
  // but the final name.
  for (int i = 0; i < kDownloads; ++i) temporaries.push_back(temporary_with(std::to_string(i)));
  // Sized before the threads start: each thread writes to its own element and the vector does not
  // grow, so no lock is needed. The initial error shows up if a slot is never filled.
  std::vector<Result<std::string>> placed(kDownloads, Error{"not run"});
  std::vector<std::thread> threads;
  for (int i = 0; i < kDownloads; ++i) {
    threads.emplace_back(
        [&, i] { placed[i] = place_download(temporaries[i], folder().string(), "same.txt"); });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> contents;
  for (int i = 0; i < kDownloads; ++i) {
    ASSERT_TRUE(placed[i]) << placed[i].error();
    // Matching content for every index shows that no thread replaced another's file, which a count
    // of names alone would not tell.
    EXPECT_EQ(read_all(*placed[i]), std::to_string(i));
  }
  const std::vector<std::string> names = names_in(folder());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kDownloads));
  // A blank sorts before a dot, so the name without a number comes after "same (7).txt".
  EXPECT_EQ(names.back(), "same.txt");
}

TEST_F(DownloadFolderTest, PlacingIntoAMissingFolderFailsWithItsReason) {
  const std::string temporary = temporary_with("bytes");
  // Placing does not create the folder; that is the job of ensure_folder. The system's own reason
  // has to reach the caller.
  Result<std::string> placed = place_download(temporary, (folder() / "gone").string(), "file.txt");
  ASSERT_FALSE(placed);
  EXPECT_NE(placed.error().find("No such file or directory"), std::string::npos) << placed.error();
  discard_download(temporary);
  discard_download(temporary);  // twice is harmless
  EXPECT_TRUE(names_in(folder()).empty());
}

// Files of downloads whose process ended go at the next start; those of running processes, and
// everything that is not ours, stay.
TEST_F(DownloadFolderTest, StaleFilesOfEndedDownloadsAreRemovedAndNothingElse) {
  // Held until the last line of the test. That hold is what marks the download as running and
  // protects both its temporary and the engine's partial file beside it.
  Result<TemporaryDownload> running = create_temporary_download(folder());
  ASSERT_TRUE(running) << running.error();
  write_file(running->path + kEngineDownloadSuffix, "partial bytes of a running download");
  const std::string running_name = fs::path(running->path).filename();

  Result<TemporaryDownload> ended = create_temporary_download(folder());
  ASSERT_TRUE(ended) << ended.error();
  write_file(ended->path + kEngineDownloadSuffix, "partial bytes of a killed download");
  release_temporary_download(*ended);  // as the kernel does when the process dies
  const std::string ended_name = fs::path(ended->path).filename();

  // The engine moved a finished download over our file a moment ago: its owner takes it next.
  const std::string finished = temporary_with("all the bytes");
  // Released like the ended one, yet it must be kept: here the temporary itself has the bytes and
  // there is no partial file beside it.
  const std::string finished_name = fs::path(finished).filename();

  // A partial file whose temporary no longer exists has nobody holding it, so it goes.
  write_file(folder() / ".kestrelbox-download-Gone12.wkdownload", "bytes of a gone temporary");
  write_file(folder() / ".goutputstream-AB12CD", "left by a killed writer");
  write_file(folder() / ".goutputstream-EF34GH", "being written");
  // Of two files alike in name, the open one must stay. The descriptor therefore has to remain
  // open across the cleanup.
  const int writer = ::open((folder() / ".goutputstream-EF34GH").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Near misses of the name pattern: an ending of five characters instead of six, no ending,
  // something after the ending, and another prefix.
  const std::vector<std::string> others = {".kestrelbox-download-short", ".kestrelbox-download",
                                           ".kestrelbox-download-ABCDEF.part", "notes.txt",
                                           ".hidden-download-ABCDEF"};
  for (const std::string& name : others) write_file(folder() / name, "not ours");
  // The name fits the pattern, but the entry is a link and not a regular file. Both it and its
  // target must remain.
  fs::create_symlink(folder() / "notes.txt", folder() / ".kestrelbox-download-Link12");

  // The result holds bare names in no promised order, so both sides are sorted before comparing.
  std::vector<std::string> removed = remove_stale_downloads(folder());
  std::vector<std::string> stale = {".goutputstream-AB12CD",
                                    ".kestrelbox-download-Gone12.wkdownload", ended_name,
                                    ended_name + kEngineDownloadSuffix};
  std::sort(removed.begin(), removed.end());
  std::sort(stale.begin(), stale.end());
  EXPECT_EQ(removed, stale);
  // The complete remaining content is compared, so a file removed without being reported would be
  // noticed as well.
  std::vector<std::string> kept = others;
  kept.insert(kept.end(), {".goutputstream-EF34GH", ".kestrelbox-download-Link12", running_name,
                           running_name + kEngineDownloadSuffix, finished_name});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(folder()), kept);
  EXPECT_EQ(read_all(finished), "all the bytes");
  ::close(writer);
  release_temporary_download(*running);
}

// The caller passes just the temporary's path; the partial file is found by appending the engine's
// suffix.
TEST_F(DownloadFolderTest, DiscardingRemovesTheEnginesCompanion) {
  const std::string temporary = temporary_with("");
  write_file(temporary + kEngineDownloadSuffix, "partial");
  discard_download(temporary);
  EXPECT_TRUE(names_in(folder()).empty());
}

// The window slides and times are in microseconds. Starts at 0, 1 and 2 s fill the three slots, so
// 3 s and 4.5 s are refused. At exactly 5 s the start at 0 no longer counts.
TEST(DownloadLimit, AtMostThreeUnpromptedInFiveSeconds) {
  UnpromptedDownloads downloads;
  const std::int64_t second = 1'000'000;
  EXPECT_TRUE(allow_unprompted_download(downloads, 0));
  EXPECT_TRUE(allow_unprompted_download(downloads, 1 * second));
  EXPECT_TRUE(allow_unprompted_download(downloads, 2 * second));
  EXPECT_FALSE(allow_unprompted_download(downloads, 3 * second));
  EXPECT_FALSE(allow_unprompted_download(downloads, 4 * second + second / 2));
  // Refused ones do not count: the first slot frees five seconds after the first start.
  EXPECT_TRUE(allow_unprompted_download(downloads, 5 * second));
  // The window now holds the starts at 1, 2 and 5 s. The next slot frees at 6 s, when the one at 1
  // s drops out.
  EXPECT_FALSE(allow_unprompted_download(downloads, 5 * second + 1));
  EXPECT_TRUE(allow_unprompted_download(downloads, 6 * second));
}

TEST(DownloadProgressText, PercentOrSize) {
  EXPECT_EQ(progress_text({{"Bericht.pdf", 420, 1000}}), "Bericht.pdf – 42 %");
  // A total of 0 means that the size is unknown, so the bytes received are shown in place of a
  // percentage.
  EXPECT_EQ(progress_text({{"Bericht.pdf", 1'500'000, 0}}), "Bericht.pdf – 1,5 MB");
  // More bytes than announced count as complete, not as more than that.
  EXPECT_EQ(progress_text({{"a", 100, 200}, {"b", 300, 200}}), "2 Downloads – 75 %");
  // The download of unknown size adds nothing to the total, which leaves 50 / 100.
  EXPECT_DOUBLE_EQ(progress_fraction({{"a", 50, 100}, {"b", 0, 0}}), 0.5);
  EXPECT_EQ(progress_text({}), "");
  EXPECT_EQ(size_text(999), "999 B");
  // Units are powers of 1000 with one decimal and a German comma: 2,345,678,901 bytes are about
  // 2.35 GB, shown as 2,3. Below 1000 the plain byte count is used.
  EXPECT_EQ(size_text(2'345'678'901), "2,3 GB");
}

}  // namespace
}  // namespace kestrelbox
