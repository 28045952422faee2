// Publishing and updating against a real web server on 127.0.0.1: what an update fetches,
// what it refuses and why, and that an update that fails or is killed leaves the
// installed bundle as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLOneFileIndex.h"
#include "PKLPlatform/Update/PKLBlockIndex.h"
#include "PKLPlatform/Update/PKLUpdateFeed.h"
#include "PKLStandard/Common/CContentCut.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "tests/support/Background.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WebServer.h"

using namespace pkltest;
using namespace veltomark_pkl;

namespace {

// True only when diff exits with 0, so a difference (1) and trouble such as a missing path (2)
// both count as not the same. Symbolic links are compared by their target instead of being
// followed. Modes, owners and times are not compared.
bool Same(const std::string& inA, const std::string& inB) {
  return pkltest::Run({"/usr/bin/diff", "-r", "--no-dereference", inA, inB}).status == 0;
}

// Each test gets a temporary folder of its own: data/ is the payload, out/ takes the bundles made
// from it, www/ is what the web server serves, and Install puts the copy to be updated beside
// them. The usual order is Make, Publish, Install, change data/, Make and Publish the next
// release, then run update on the installed copy.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"www", "tmp", "config", "share", "data/sub", "out", "home"})
      MakeDirs(m_Dir / dir);
    // A failed ASSERT in SetUp keeps the test body from running, so tests may count on both keys.
    // "key" signs unless a test says otherwise; "other" is a valid key that the installed bundles
    // know nothing of.
    ASSERT_EQ(Pack({"keygen", m_Dir / "key"}).status, 0);
    ASSERT_EQ(Pack({"keygen", m_Dir / "other"}).status, 0);
    WriteFile(m_Dir / "data/run.sh", "#!/bin/sh\necho one\n", 0755);
    // Random bytes hardly compress, so this file keeps about 1 MiB of weight in a release. Tests
    // that need much to fetch write it again with another second argument.
    WriteFile(m_Dir / "data/sub/random.bin", RandomBytes(1 << 20, 5));
    std::string text;
    // The product wraps as unsigned arithmetic, which gives numbers that look random but are the
    // same on each run: i = 0 gives "entry 0", i = 1 gives "entry 427799 then". Lines are added
    // until the text has reached 3 MiB.
    for (unsigned i = 0; text.size() < (3u << 20); ++i)
      text += "entry " + std::to_string(i * 2654435761u % 1000003) + (i % 5 ? " then\n" : "\n");
    WriteFile(m_Dir / "data/text.txt", text);
  }

  // Points the temporary, configuration, data and home folders into m_Dir, so a run neither sees
  // nor changes those of the user running the tests. Returned by value: a test may add a terminal
  // or a user to its copy.
  RunOptions Options() const {
    RunOptions options;
    options.env["TMPDIR"] = m_Dir / "tmp";
    options.env["XDG_CONFIG_HOME"] = m_Dir / "config";
    options.env["XDG_DATA_HOME"] = m_Dir / "share";
    options.env["HOME"] = m_Dir / "home";
    WithoutProxies(options);
    return options;
  }
  // For runs with the plain options. Tests that need a terminal, another user or a process to kill
  // start the program themselves.
  RunResult Pack(const std::vector<std::string>& inArguments) {
    return Pklpack(inArguments, Options());
  }

  // Makes release inRelease of the payload in data/ as out/<inName>, for the feed at inUrl.
  std::string Make(int inRelease, const std::string& inUrl, bool inOneFile = true,
                   const std::string& inKey = "key") {
    // The name tells release and form apart but not key or address. Making the same release and
    // form again therefore replaces the earlier bundle, which is why --force is passed.
    const std::string bundle =
        m_Dir / ("out/r" + std::to_string(inRelease) + (inOneFile ? "" : ".app"));
    std::vector<std::string> argv = {"create",        bundle,
                                     "--data",        m_Dir / "data",
                                     "--exec",        "$Data$/run.sh",
                                     "--param",       "x",
                                     "--id",          "org.example.up",
                                     "--name",        "Up",
                                     "--sign",        m_Dir / inKey,
                                     "--update-url",  inUrl,
                                     "--release",     std::to_string(inRelease),
                                     "--app-version", std::to_string(inRelease) + ".0",
                                     "--force"};
    if (inOneFile) argv.push_back("--one-file");
    RunResult made = Pack(argv);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // The path is returned even if create failed.
    EXPECT_EQ(made.status, 0) << made.err;
    return bundle;
  }
  // The ASSERT at the end leaves this helper, not the calling test, which goes on after the
  // failure is recorded.
  void Publish(const std::string& inBundle, const std::string& inKey = "key",
               const std::vector<std::string>& inExtra = {}) {
    std::vector<std::string> argv = {"publish", inBundle, m_Dir / "www/up", "--sign",
                                     m_Dir / inKey};
    argv.insert(argv.end(), inExtra.begin(), inExtra.end());
    RunResult published = Pack(argv);
    ASSERT_EQ(published.status, 0) << published.err;
  }
  // The installed copy of a release: a folder of its own holding only the bundle.
  std::string Install(const std::string& inBundle, const std::string& inFolder = "installed") {
    MakeDirs(m_Dir / inFolder);
    // The part folder of an update takes its name from this one: .Up.pklupdate for the single
    // file, .Up.app.pklupdate for the folder. Tests that look for it depend on these names.
    const std::string installed =
        m_Dir / (inFolder + "/" + (inBundle.ends_with(".app") ? "Up.app" : "Up"));
    // An Up.app left from before has to go first: cp would otherwise put the new bundle inside it
    // instead of in its place.
    pkltest::Run({"/bin/rm", "-rf", installed});
    EXPECT_EQ(pkltest::Run({"/bin/cp", "-a", inBundle, installed}).status, 0);
    return installed;
  }
  // Rewrites the published feed through inEdit and signs it again with inKey.
  void EditFeed(const std::function<void(PKLUpdateFeed&)>& inEdit,
                const std::string& inKey = "key") {
    CResult<PKLUpdateFeed> feed = PKLUpdateFeed::parse(ReadFile(m_Dir / "www/up/pkl-feed.txt"), "");
    ASSERT_TRUE(feed) << feed.failure().Line();
    inEdit(*feed);
    std::unique_ptr<CEd25519SecretKey> key = CParseSecretKeyText(ReadFile(m_Dir / inKey));
    ASSERT_TRUE(key);
    // The feed names the key it is signed with. With "other" the signature thus fits the feed
    // itself, and what is left to object to is that the installed bundle was signed by someone
    // else.
    if (!(feed->key == key->PublicKey())) feed->key = key->PublicKey();
    // The signature covers these exact bytes, so the same string is written and signed; calling
    // text() a second time would make the two depend on its output being the same.
    const std::string text = feed->text();
    WriteFile(m_Dir / "www/up/pkl-feed.txt", text);
    WriteFile(m_Dir / "www/up/pkl-feed.txt.sig", CSignatureText(key->Sign(text)) + "\n");
  }

  TempDir m_Dir;
};

TEST_F(UpdateTest, PublishesAndUpdatesBothFormsFetchingLittle) {
  // The server comes first because its address, port included, goes into each bundle as the update
  // address.
  WebServer server(WebServer::Kind::nginx, m_Dir / "www");
  if (!server.Started()) GTEST_SKIP() << "needs nginx (nginx-light)";
  const std::string url = server.Url() + "/up";
  for (bool oneFile : {true, false}) {
    SCOPED_TRACE(oneFile ? "one file" : "folder");
    // The second pass must start without the first pass's feed, which already holds release 2, and
    // without its installed copy.
    pkltest::Run({"/bin/rm", "-rf", m_Dir / "www/up", m_Dir / "installed"});
    const std::string first = Make(1, url, oneFile);
    Publish(first);
    const std::string installed = Install(first);
    RunResult check = Pack({"update", "--check", installed});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("up to date (release 1 (version 1.0))"), std::string::npos)
        << check.out;

    // Release 2 changes a few lines in the middle of the text.
    std::string text = ReadFile(m_Dir / "data/text.txt");
    // Puts 35 bytes in place of 40, so the text after them moves up by five. That also moves the
    // middle, by two or three bytes, so the second pass changes the file again although it starts
    // from the text the first pass left.
    text.replace(text.size() / 2, 40, "a change in the middle of the file\n");
    WriteFile(m_Dir / "data/text.txt", text);
    const std::string second = Make(2, url, oneFile);
    Publish(second);
    EXPECT_TRUE(Exists(m_Dir / "www/up/Up-1.pkl")) << "the release before stays";
    check = Pack({"update", "--check", installed});
    // Status 10 means that an update is there to be had. It differs from 0 for up to date and from
    // 1, which the failing runs below return.
    EXPECT_EQ(check.status, 10) << check.err;
    EXPECT_NE(check.out.find("release 2 (version 2.0) is available"), std::string::npos)
        << check.out;

    // Forgets what was served so far, so that the byte count below belongs to this one update.
    server.ClearLog();
    RunResult updated = Pack({"update", installed});
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(updated.err, "");
    // What is published is a single file for both forms. An installed single file must equal it
    // byte for byte, while an installed folder can only be compared with the folder bundle the
    // release was made from.
    if (oneFile) {
      EXPECT_EQ(pkltest::Run({"/usr/bin/cmp", installed, m_Dir / "www/up/Up-2.pkl"}).status, 0);
    } else {
      EXPECT_TRUE(Same(installed, second));
    }
    // Reads just the first name, and so counts on a part folder, whose name starts with a dot,
    // being listed before Up.
    EXPECT_EQ(ListTree(m_Dir / "installed").front(), oneFile ? "Up" : "Up.app/")
        << "no part folder left";
    RunResult verified = Pack({"verify", installed});
    EXPECT_EQ(verified.status, 0) << verified.out;
    // A change of a few lines fetches a small share of the file.
    struct stat st;
    // The published file is the measure for the folder form too. If it has 2,000,000 bytes, the
    // update must make the server send fewer than 200,000.
    ASSERT_EQ(stat((m_Dir / "www/up/Up-2.pkl").c_str(), &st), 0);
    EXPECT_LT(server.BytesSent(".pkl"), static_cast<std::uint64_t>(st.st_size) / 10)
        << server.AccessLog();
    // A comma separates the ranges of a Range header, so its presence in the log is taken as the
    // sign that one request asked for several.
    EXPECT_NE(server.AccessLog().find(","), std::string::npos) << "several ranges per request";
    check = Pack({"update", "--check", installed});
    EXPECT_EQ(check.status, 0) << check.err;
  }
}

// A menu entry desktop add made is written again from the new release.
TEST_F(UpdateTest, TheMenuEntryFollowsTheNewRelease) {
  WebServer server(WebServer::Kind::nginx, m_Dir / "www");
  if (!server.Started()) GTEST_SKIP() << "needs nginx (nginx-light)";
  const std::string url = server.Url() + "/up";
  // A maker of its own, since Make passes neither a comment nor a MIME type. The MIME type carries
  // the release number, so a type left over from release 1 can be told from the new one.
  auto make = [&](int inRelease, const std::string& inComment) {
    const std::string bundle = m_Dir / ("out/m" + std::to_string(inRelease));
    RunResult made = Pack({"create",
                           bundle,
                           "--one-file",
                           "--data",
                           m_Dir / "data",
                           "--exec",
                           "$Data$/run.sh",
                           "--param",
                           "x",
                           "--id",
                           "org.example.up",
                           "--name",
                           "Up",
                           "--sign",
                           m_Dir / "key",
                           "--update-url",
                           url,
                           "--release",
                           std::to_string(inRelease),
                           "--comment",
                           inComment,
                           "--mime-type",
                           "text/x-up" + std::to_string(inRelease)});
    EXPECT_EQ(made.status, 0) << made.err;
    return bundle;
  };
  Publish(make(1, "The first"));
  const std::string installed = Install(m_Dir / "out/m1");
  RunResult added = Pack({"desktop", "add", installed});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string entry = m_Dir / "share/applications/org.example.up.desktop";
  // Makes sure the entry holds the old comment before the update; otherwise finding the new one
  // later would not show that the update wrote it.
  ASSERT_NE(ReadFile(entry).find("Comment=The first"), std::string::npos);
  Publish(make(2, "The second"));
  RunResult updated = Pack({"update", installed});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.err, "");
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("Comment=The second"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=text/x-up2;"), std::string::npos) << text;
  // The entry must be replaced as a whole: a new type added beside the old one would pass the
  // check before this and fail here.
  EXPECT_EQ(text.find("text/x-up1"), std::string::npos) << text;
}

TEST_F(UpdateTest, AServerWithoutRangesSendsTheWholeFile) {
  WebServer server(WebServer::Kind::plain, m_Dir / "www");
  if (!server.Started()) GTEST_SKIP() << "needs python3";
  const std::string url = server.Url() + "/up";
  Publish(Make(1, url));
  const std::string installed = Install(m_Dir / "out/r1");
  WriteFile(m_Dir / "data/run.sh", "#!/bin/sh\necho two\n", 0755);
  Publish(Make(2, url));
  // On a terminal, with a progress bar of what is reused and fetched.
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  RunOptions options = Options();
  options.terminal = terminal.device();
  Background update({StagedProgram("pklpack"), "update", installed}, options, "");
  // Read before waiting for the exit: a program that writes to a pseudo-terminal nobody reads from
  // blocks once the buffer is full, and Finish would then wait for a process that cannot end.
  const std::string shown = terminal.ReadToEnd();
  RunResult updated = update.Finish(120);
  ASSERT_EQ(updated.status, 0) << shown;
  EXPECT_NE(shown.find("MiB reused, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" fetched of "), std::string::npos) << shown;
  EXPECT_EQ(pkltest::Run({"/usr/bin/cmp", installed, m_Dir / "www/up/Up-2.pkl"}).status, 0);
}

TEST_F(UpdateTest, AKeyChangeIsTakenOnlyWhenTheOldKeySignedIt) {
  WebServer server(WebServer::Kind::nginx, m_Dir / "www");
  if (!server.Started()) GTEST_SKIP() << "needs nginx (nginx-light)";
  const std::string url = server.Url() + "/up";
  Publish(Make(1, url));
  const std::string installed = Install(m_Dir / "out/r1");
  // Without the old key's hand-over, publish itself refuses the other key.
  const std::string second = Make(2, url, true, "other");
  // Run directly and not through Publish, which would take the expected refusal for a failure.
  RunResult refused = Pack({"publish", second, m_Dir / "www/up", "--sign", m_Dir / "other"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--previous-key"), std::string::npos) << refused.err;
  Publish(second, "other", {"--previous-key", m_Dir / "key"});
  // The installed copy is release 1, signed with "key". It can accept a release signed with
  // "other" only because the publish above was also given the old key.
  RunResult updated = Pack({"update", installed});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(pkltest::Run({"/usr/bin/cmp", installed, second}).status, 0);
}

// Each failure: one line naming the reason, status 1, the installed bundle byte for byte as
// it was, nothing beside it but the part folder an interrupted fetch may go on from.
TEST_F(UpdateTest, FailuresSayWhyAndChangeNothing) {
  WebServer server(WebServer::Kind::nginx, m_Dir / "www");
  if (!server.Started()) GTEST_SKIP() << "needs nginx (nginx-light)";
  const std::string url = server.Url() + "/up";
  const std::string first = Make(1, url);
  Publish(first);
  // Has to be made before random.bin changes, so that both forms of release 1 hold the same
  // payload. The same goes for the two forms of release 2 after the change.
  const std::string folderFirst = Make(1, url, false);
  WriteFile(m_Dir / "data/sub/random.bin", RandomBytes(1 << 20, 6));
  const std::string second = Make(2, url);
  const std::string folderSecond = Make(2, url, false);
  Publish(second);
  // An unspoiled copy of the published folder. Each case starts from it again, so the damage of
  // one case does not carry over to the next.
  pkltest::Run({"/bin/cp", "-a", m_Dir / "www/up", m_Dir / "published"});
  auto restore = [&] {
    pkltest::Run({"/bin/rm", "-rf", m_Dir / "www/up"});
    pkltest::Run({"/bin/cp", "-a", m_Dir / "published", m_Dir / "www/up"});
  };
  const std::string index = m_Dir / "www/up/Up-2.pkl.index";

  // One way to spoil what is published. spoil runs on a freshly restored www/up before the bundle
  // is installed, and reason is a part of the single line that update must then print.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* reason;
    bool folder = false;
    bool installSecond = false;  // release 2 installed
  };
  const std::vector<Case> cases = {
      {"feed gone",
       [&] {
         pkltest::Run({"/bin/rm", "-rf", m_Dir / "www/up"});
       },
       "the server answered 404"},
      {"server refuses the release",
       [&] {
         // A folder in place of the file: nginx answers 403 for a folder it may not list. The feed
         // and the block index are left as they were, so it is the fetch of the release itself
         // that fails.
         ASSERT_EQ(unlink((m_Dir / "www/up/Up-2.pkl").c_str()), 0);
         MakeDirs(m_Dir / "www/up/Up-2.pkl");
       },
       "the server answered 403"},
      {"feed signed by another key", [&] { EditFeed([](PKLUpdateFeed&) {}, "other"); },
       "not by the bundle's signer"},
      {"release going back",
       [&] {
         // The newest release stands first in the feed, so erasing it leaves release 1 on offer to
         // a bundle that is already release 2. The feed is signed again with the right key, which
         // leaves the lower number as the ground for refusal.
         EditFeed([](PKLUpdateFeed& ioFeed) { ioFeed.releases.erase(ioFeed.releases.begin()); });
       },
       "is older than the installed", false, true},
      {"expired feed",
       [&] { EditFeed([](PKLUpdateFeed& ioFeed) { ioFeed.expires = time(nullptr) - 60; }); },
       "expired on"},
      {"a block index that lies about a section",
       [&] {
         std::string bytes = ReadFile(index);
         // Flips one bit near the end of the index, in a section and not in the head. The head
         // still agrees with the signed feed, but the section no longer agrees with the head.
         bytes[bytes.size() - 3] ^= 1;
         WriteFile(index, bytes);
       },
       "does not match its head"},
      {"a block index that lies about a piece",
       [&] {
         // Builds an index that is sound in itself but gives a wrong hash for the middle piece. No
         // piece of the installed file has that hash, so this one must be fetched, and it is then
         // found not to match.
         int fd = open((m_Dir / "www/up/Up-2.pkl").c_str(), O_RDONLY);
         struct stat st;
         fstat(fd, &st);
         auto pieces = PKLCutPieces(fd, static_cast<std::uint64_t>(st.st_size), "Up-2.pkl");
         close(fd);
         ASSERT_TRUE(pieces);
         (*pieces)[pieces->size() / 2].hash[0] ^= 1;
         const std::string lying =
             PKLEncodeBlockIndex(*pieces, static_cast<std::uint64_t>(st.st_size));
         WriteFile(index, lying);
         auto head = PKLDecodeIndexHead(lying, "");
         ASSERT_TRUE(head);
         EditFeed([&](PKLUpdateFeed& ioFeed) {
           // The feed vouches for the head of the index by length and SHA-256. Both must follow
           // the new index, or the update would stop at the head and never reach the piece.
           ioFeed.releases.front().indexHeadLength = head->length();
           ioFeed.releases.front().indexHeadSha256 = CSha256::Of(lying.substr(0, head->length()));
         });
       },
       "does not match http"},
      {"SHA-256 mismatch",
       [&] { EditFeed([](PKLUpdateFeed& ioFeed) { ioFeed.releases.front().sha256[0] ^= 1; }); },
       "SHA-256"},
      // Served as the feed and its index say, but no longer what its signer packed.
      {"a release that is not whole",
       [&] {
         const std::string file = m_Dir / "www/up/Up-2.pkl";
         std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(file);
         ASSERT_TRUE(bundle && bundle->oneFileIndex());
         // The index of the single file gives the place of the payload within it, so that the
         // damage falls inside a member the bundle's signature covers.
         const PKLOneFileMember* payload =
             bundle->oneFileIndex()->file("Contents/Resources/Data.datx");
         ASSERT_TRUE(payload);
         std::string bytes = ReadFile(file);
         // Changes one bit in the middle of the payload: with offset 4096 and length 1000, that is
         // in byte 4596. The file keeps its length and its layout.
         bytes[payload->offset + payload->length / 2] ^= 1;
         WriteFile(file, bytes, 0644);
         // From here the pieces, the index and the feed are made to fit the altered file, which
         // must already be written, since the pieces are cut from it. All checks of the transfer
         // then pass, and the bundle's own signed contents are left to give the damage away.
         int fd = open(file.c_str(), O_RDONLY);
         auto pieces = PKLCutPieces(fd, bytes.size(), file);
         close(fd);
         ASSERT_TRUE(pieces);
         const std::string remade = PKLEncodeBlockIndex(*pieces, bytes.size());
         WriteFile(index, remade);
         auto head = PKLDecodeIndexHead(remade, "");
         ASSERT_TRUE(head);
         EditFeed([&](PKLUpdateFeed& ioFeed) {
           ioFeed.releases.front().sha256 = CSha256::Of(bytes);
           ioFeed.releases.front().indexHeadLength = head->length();
           ioFeed.releases.front().indexHeadSha256 = CSha256::Of(remade.substr(0, head->length()));
         });
       },
       "the new release is not whole: Contents/Resources/Data.datx: altered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    // An ASSERT that fails inside spoil leaves only that lambda; the case still runs, against a
    // feed that may be half spoiled.
    c.spoil();
    const std::string installed = Install(c.installSecond ? second
                                          : c.folder      ? folderFirst
                                                          : first);
    // Compared with a copy of what was installed, so the check is the same whichever release the
    // case starts from.
    const std::string before = m_Dir / "before";
    pkltest::Run({"/bin/rm", "-rf", before});
    pkltest::Run({"/bin/cp", "-a", installed, before});
    RunResult updated = Pack({"update", installed});
    EXPECT_EQ(updated.status, 1) << updated.out;
    std::vector<std::string> lines = Lines(updated.err);
    // Must be an ASSERT, because the next line reads lines[0].
    ASSERT_EQ(lines.size(), 1u) << updated.err;
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_TRUE(Same(installed, before));
    // rfind with position 0 asks whether the name starts with the text. Allowed are the bundle
    // itself and what lies in its part folder.
    for (const std::string& left : ListTree(m_Dir / "installed")) {
      EXPECT_TRUE(left.rfind("Up", 0) == 0 || left.rfind(".Up.pklupdate/", 0) == 0) << left;
    }
    // Takes the part folder away too, so the next case cannot go on from pieces this one fetched.
    pkltest::Run({"/bin/rm", "-rf", m_Dir / "installed"});
  }

  // Not reachable at all: a bundle whose feed lies at a port nothing listens on.
  {
    const int port = FreePort();
    // The update address is part of the bundle, so a bundle with another address has to be made;
    // it takes the place of out/r1.
    Make(1, "http://127.0.0.1:" + std::to_string(port) + "/up");
    const std::string installed = Install(m_Dir / "out/r1");
    RunResult updated = Pack({"update", installed});
    EXPECT_EQ(updated.status, 1);
    EXPECT_NE(updated.err.find("cannot fetch http://127.0.0.1:"), std::string::npos) << updated.err;
    EXPECT_EQ(Lines(updated.err).size(), 1u) << updated.err;
    Make(1, url);  // release 1 as it was, byte for byte
  }

  // No room for the new release, told before anything is fetched.
  restore();
  // Mounting needs root. Without it, or where the mount is refused, this check is passed over
  // without a message.
  if (geteuid() == 0) {
    MakeDirs(m_Dir / "small");
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    // Room for one and a half times the installed file: with 2,000,000 bytes installed, 1,000,000
    // are left, too little for a second file of about that size.
    const std::string size = "size=" + std::to_string(st.st_size + (st.st_size / 2));
    if (mount("tmpfs", (m_Dir / "small").c_str(), "tmpfs", 0, size.c_str()) == 0) {
      const std::string installed = Install(first, "small");
      server.ClearLog();
      RunResult updated = Pack({"update", installed});
      // Up to the umount the checks are EXPECTs on purpose to be kept so: a failed ASSERT would
      // leave the test with the file system still mounted inside the temporary folder.
      EXPECT_EQ(updated.status, 1);
      EXPECT_NE(updated.err.find("no room for the update"), std::string::npos) << updated.err;
      EXPECT_EQ(server.BytesSent(".pkl"), 0u) << server.AccessLog();
      EXPECT_EQ(pkltest::Run({"/usr/bin/cmp", installed, first}).status, 0);
      EXPECT_EQ(ListTree(m_Dir / "small"), std::vector<std::string>{"Up"});
      umount((m_Dir / "small").c_str());
    }
  }

  // A bundle folder the user may not move: the release is fetched and checked, the
  // exchange fails, and what was fetched stays for the next run.
  if (std::optional<uid_t> user = UnprivilegedUser()) {
    MakeDirs(m_Dir / "shared");
    const std::string installed = Install(folderFirst, "shared");
    MakeDirs(m_Dir / "userconfig");
    // The user gets the folder around the bundle but not the bundle. The part folder can thus be
    // made beside Up.app, while moving Up.app into another folder would need write permission on
    // Up.app itself. A group of -1 leaves the group unchanged.
    for (const char* path : {"shared", "userconfig"})
      ASSERT_EQ(chown((m_Dir / path).c_str(), *user, static_cast<gid_t>(-1)), 0);
    RunOptions options = Options();
    // The folders from Options belong to whoever runs the tests, so the other user is given a
    // configuration and a data folder it can write to.
    options.env["XDG_CONFIG_HOME"] = m_Dir / "userconfig";
    options.env["XDG_DATA_HOME"] = m_Dir / "userconfig/share";
    options.uid = user;
    RunResult updated = Pklpack({"update", installed}, options);
    EXPECT_EQ(updated.status, 1);
    EXPECT_NE(updated.err.find("cannot replace " + installed), std::string::npos) << updated.err;
    EXPECT_EQ(Lines(updated.err).size(), 1u) << updated.err;
    EXPECT_TRUE(Same(installed, folderFirst));
    EXPECT_TRUE(Exists(m_Dir / "shared/.Up.app.pklupdate/release-2.pkl"));
    // Once the user may move it, the next run goes on from what was fetched.
    ASSERT_EQ(chown(installed.c_str(), *user, static_cast<gid_t>(-1)), 0);
    server.ClearLog();
    updated = Pklpack({"update", installed}, options);
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_TRUE(Same(installed, folderSecond));
    // The part file already held the whole release, so the second run must exchange the bundle
    // without asking the server for any of it.
    EXPECT_EQ(server.BytesSent(".pkl"), 0u) << server.AccessLog();
  }
}

// Killed at several points, an update goes on from what it fetched: over all the runs the
// server sends little more than one uninterrupted run fetches.
TEST_F(UpdateTest, AKilledUpdateGoesOnWithoutFetchingAgain) {
  WebServer server(WebServer::Kind::nginx, m_Dir / "www", 256 * 1024);
  if (!server.Started()) GTEST_SKIP() << "needs nginx (nginx-light)";
  const std::string url = server.Url() + "/up";
  const std::string first = Make(1, url);
  Publish(first);
  // None of the new random bytes can be taken from the installed file, so an update has at least
  // about 1 MiB to fetch. Without that, the kills below could come too late to interrupt anything.
  WriteFile(m_Dir / "data/sub/random.bin", RandomBytes(1 << 20, 9));
  Publish(Make(2, url));

  // One run from start to end, for the figure to compare with.
  std::string installed = Install(first, "clean");
  server.ClearLog();
  ASSERT_EQ(Pack({"update", installed}).status, 0);
  const std::uint64_t clean = server.BytesSent(".pkl");
  // Confirms that there is enough to fetch for the shares below to mean something.
  ASSERT_GT(clean, 1u << 20);

  installed = Install(first);
  const std::string part = m_Dir / "installed/.Up.pklupdate/release-2.pkl";
  // Cleared once for all the runs that follow, so their bytes add up. The total may exceed the
  // clean run by less than 128 KiB, 64 KiB for each of the two kills.
  server.ClearLog();
  // Shares of the clean run's bytes: if that was 1,200,000, the kills come at 240,000 and 720,000.
  // The second run starts from the part file the first one left.
  for (double share : {0.2, 0.6}) {
    Background update({StagedProgram("pklpack"), "update", installed}, Options(), m_Dir / "run");
    // Killed once the part file holds that share of what is to be fetched (which comes
    // before the pieces taken from the installed file).
    ASSERT_TRUE(WaitFor(
        [&] {
          struct stat st;
          // Until the part file exists, stat fails and the wait goes on. Blocks on disk are
          // counted instead of st_size, which would include holes not yet written.
          return stat(part.c_str(), &st) == 0 &&
                 static_cast<std::uint64_t>(st.st_blocks) * 512 >=
                     static_cast<std::uint64_t>(share * static_cast<double>(clean));
        },
        60));
    // SIGKILL cannot be caught, so the program gets no chance to tidy up or to finish a write.
    kill(update.pid(), SIGKILL);
    // Waits until the killed process is gone, so that two updates never work on the same part
    // folder.
    update.Finish();
    EXPECT_EQ(pkltest::Run({"/usr/bin/cmp", installed, first}).status, 0);
  }
  RunResult finished = Pack({"update", installed});
  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(pkltest::Run({"/usr/bin/cmp", installed, m_Dir / "www/up/Up-2.pkl"}).status, 0);
  // Each kill may cost the pieces that were arriving.
  EXPECT_LT(server.BytesSent(".pkl"), clean + 2 * (64u << 10)) << server.AccessLog();
}

// The pieces cut on several threads are the ones one pass from the start cuts: across
// random bytes, text, and runs of zeros longer than a segment's overlap, where the
// cutters cannot meet by content (on any number of cores, one cutter starts inside the
// long run).
TEST(BlockIndex, CutsOnSeveralThreadsAsInOnePass) {
  TempDir dir;
  std::string bytes;
  // Adds whole lines until at least inLength bytes have been added, so it may run over by part of
  // a line. The count restarts at 0, and both stretches of text therefore begin with the same
  // lines.
  auto text = [&](std::size_t inLength) {
    const std::size_t target = bytes.size() + inLength;
    for (unsigned i = 0; bytes.size() < target; ++i)
      bytes += "line " + std::to_string(i * 2654435761u % 99991) + "\n";
  };
  bytes += RandomBytes(5 << 20, 1);
  text(3 << 20);
  // The zeros lie from about 8 to 20 MiB in a file of about 36. In equal shares, the second of two
  // cutters would start at 18 MiB and the second of three at 12, both within the run.
  bytes += std::string(12 << 20, '\0');
  bytes += RandomBytes(5 << 20, 2);
  text((3 << 20) + 12345);
  bytes += std::string(3 << 20, '\0');
  bytes += RandomBytes(5 << 20, 3);
  WriteFile(dir / "file", bytes);
  std::vector<std::uint64_t> ends;
  // The expected cuts come from a single cutter walking the bytes in memory. Its three numbers
  // must be the ones PKLCutPieces cuts with, or the two lists could not agree.
  CContentCut cut(2048, 2048, 16384);
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t step =
        cut.Next(reinterpret_cast<const unsigned char*>(bytes.data()) + at, bytes.size() - at);
    // A step of 0 means no further cut; going on would loop forever at the same place.
    if (step == 0) break;
    at += step;
    ends.push_back(at);
  }
  // Whatever is left after the last cut is a piece of its own that ends with the file. The test
  // for an empty list comes first because back() must not be called on one.
  if (ends.empty() || ends.back() != bytes.size()) ends.push_back(bytes.size());
  int fd = open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CResult<std::vector<PKLPiece>> pieces = PKLCutPieces(fd, bytes.size(), dir / "file");
  close(fd);
  ASSERT_TRUE(pieces) << pieces.failure().Line();
  // Equal counts are required before the loop, which uses one index for both lists.
  ASSERT_EQ(pieces->size(), ends.size());
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const PKLPiece& piece = (*pieces)[i];
    // Pieces must follow each other without gap or overlap: if the first two end at 5000 and 9000,
    // the second has offset 5000 and length 4000.
    ASSERT_EQ(piece.offset, start) << i;
    ASSERT_EQ(piece.offset + piece.length, ends[i]) << i;
    ASSERT_EQ(piece.hash, PKLPieceHashOf(bytes.data() + start, piece.length)) << i;
    start = ends[i];
  }
}

TEST_F(UpdateTest, WhatCreateAndPublishRefuse) {
  const std::string data = m_Dir / "data";
  // Each command line has one thing wrong and is otherwise complete enough to reach that check.
  // They can share out/a, since each is refused.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{"create", m_Dir / "out/a", "--data", data, "--id", "a.b", "--update-url", "http://x/"},
       "needs --sign"},
      {{"create", m_Dir / "out/a", "--data", data, "--id", "a.b", "--sign", m_Dir / "key",
        "--update-url", "ftp://x/"},
       "not an http or https address"},
      {{"create", m_Dir / "out/a", "--data", data, "--release", "3"},
       "--release needs --update-url"},
      {{"create", m_Dir / "out/a", "--data", data, "--id", "a.b", "--sign", m_Dir / "key",
        "--update-url", "http://x/", "--release", "07"},
       "not a release number"},
  };
  for (const auto& [argv, reason] : cases) {
    RunResult refused = Pack(argv);
    EXPECT_EQ(refused.status, 1) << argv.back();
    EXPECT_NE(refused.err.find(reason), std::string::npos) << refused.err;
  }
  // No server runs here, and none is needed: create records the update address, and publish writes
  // to a local folder.
  const std::string bundle = Make(4, "http://127.0.0.1:1/up");
  Publish(bundle);
  // The same bundle is offered again with two keys. Its own key shows that a release cannot be
  // published twice; the other key is refused because it did not sign the bundle, and that reason
  // is given although the release is already published.
  for (const auto& [key, reason] : std::vector<std::pair<std::string, const char*>>{
           {"key", "is published in"}, {"other", "is not signed by"}}) {
    RunResult again = Pack({"publish", bundle, m_Dir / "www/up", "--sign", m_Dir / key});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(reason), std::string::npos) << again.err;
  }
}

}  // namespace
