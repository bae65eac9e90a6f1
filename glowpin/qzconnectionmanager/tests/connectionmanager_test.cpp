// The connection manager against real FTP servers (pyftpdlib, on port 21 of addresses of the test's own
// network namespace) and the simulated dial-up layer, with the connection classes loaded from build/lib.
#include "coqzconnectionmanager.h"

#include "base/utf.h"
#include "com/bstr.h"
#include "framework/qzmessagecodes.h"
#include "qzftpclient/qzftpclient.h"
#include "glowpin/testing/raslines.h"
#include "ras/ras.h"
#include "testing/fakelogger.h"
#include "testing/ftpserver.h"
#include "testing/itemreader.h"
#include "testing/privatenetwork.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/libraries.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qz::ras::testing::Outcome;

constexpr char kNtUser[] = "backhaul";
constexpr char kNtPassword[] = "Nt-Secret-4711";
constexpr char kDialPassword[] = "Dial-Secret-0815";

using qz::testing::RegisterLibrary;

using qz::testing::RegText;

using qz::testing::MultiSz;

// One connection key, in registry-editor text, under the agent key `agent`.
struct Conn {
  // The defaults describe a connection that succeeds: a number that connects, the TLS server as
  // destination and an acceptable cost. A test row names only what it changes.
  std::string key;
  std::string name;
  std::string number = "555-0100";
  // This is the plain path with two leading backslashes; Text escapes it once more for the
  // registry format.
  std::string destination = "\\\\127.0.0.1\\backhaul";
  std::string cost = "0.0043";
  int interval = 6;
  int dial_sequence = 1;  // < 0: no value
  std::string clsid = "{DABCC002-1998-11D1-B9E5-00805FCD9693}";

  std::string Text(const std::string& agent) const {
    char dword[32];
    std::string text = "[HKEY_LOCAL_MACHINE\\" + agent + "\\Connections\\" + key + "]\n";
    text += "\"CLSID\"=\"" + clsid + "\"\n\"Name\"=\"" + RegText(name) + "\"\n";
    text += "\"Phone Number\"=\"" + number + "\"\n\"User Name\"=\"site\"\n";
    // Every connection carries the dial password, so ScanForSecrets can look for it in whatever
    // the run logged.
    text += "\"Password\"=\"" + std::string(kDialPassword) + "\"\n\"Domain\"=\"SITES\"\n";
    text += "\"Cost\"=\"" + cost + "\"\n\"Destination Path\"=\"" + RegText(destination) + "\"\n";
    std::snprintf(dword, sizeof dword, "dword:%08x", interval);
    text += "\"Interval\"=" + std::string(dword) + "\n";
    // Leaving the value out, rather than writing 0, is what makes the load count the connection as
    // incomplete.
    if (dial_sequence >= 0) {
      std::snprintf(dword, sizeof dword, "dword:%08x", dial_sequence);
      text += "\"Dial Sequence\"=" + std::string(dword) + "\n";
    }
    return text;
  }
};

struct ItemsSince {
  std::vector<qz::testing::ItemRecord> items;
  std::vector<qz::testing::ItemRecord> WithCode(DWORD code) const {
    std::vector<qz::testing::ItemRecord> out;
    for (const auto& i : items) {
      if (i.code == code) out.push_back(i);
    }
    return out;
  }
  // Looks for the refusal by its HRESULT together with the step's description, so an access error
  // from another step does not count.
  bool HasCreateRefused() const {
    for (const auto& i : items) {
      for (const auto& c : i.contexts) {
        if (c.description == u"CoCreate classID Object" && i.hr == E_ACCESSDENIED) return true;
      }
    }
    return false;
  }
};

// Holds the same fifteen codes as TrialCodesOf. A code added there must be added here too, or its
// items would be missing from the trials a test compares.
bool IsTrialCode(DWORD code) {
  static const DWORD kCodes[] = {0xC004603D, 0x40046035, 0x80046039, 0xC004603E, 0x40046036, 0x8004603A,
                                 0xC004603F, 0x40046037, 0x8004603B, 0xC004603C, 0x40046034, 0x80046038,
                                 0xC0046225, 0x40046233, 0x80046234};
  for (DWORD c : kCodes) {
    if (c == code) return true;
  }
  return false;
}

int Dials() {
  int dials = 0;
  // The comparison adds 1 or 0. The calls of earlier rows are counted as well, so callers compare
  // the totals before and after.
  for (const auto& call : qz::ras::testing::Calls()) dials += call.function == "RasDialA";
  return dials;
}

class ConnectionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = qz::testing::EnterPrivateNetwork();
    // The skip returns from SetUp and the test body does not run, but TearDown still does. It then
    // finds no servers, which ScanForSecrets allows for.
    if (!why.empty()) GTEST_SKIP() << "the FTP servers need a private network namespace: " << why;
    // The manager creates its connections by class ID, so their library has to be registered
    // before any Connect.
    RegisterLibrary("QZConnection");
    qz::ras::testing::SetDevices({u"MODEM|Test Modem"});
    // The full run of states ends in a connected line, while the second number stops at its third
    // state with an error. Rows pick an outcome by picking a number.
    const std::vector<std::u16string> connected = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"0x2000"};
    qz::ras::testing::SetNumber(u"555-0100", {.states = connected, .step_ms = 2});
    qz::ras::testing::SetNumber(u"555-0199", {.states = {u"0", u"1", u"2:676"}, .step_ms = 2});  // busy
    // The sink holds a pointer to this fixture, so TearDown must remove it before the fixture
    // goes.
    qz::ftp::SetDebugSink([this](std::string_view line) {
      std::lock_guard<std::mutex> guard(trace_lock_);
      trace_.emplace_back(line);
    });
  }

  void TearDown() override {
    // The sink goes first so that nothing is added to the trace while it is scanned, and the lines
    // are hung up so that none reaches the next test.
    qz::ftp::SetDebugSink(nullptr);
    qz::ras::testing::HangUpOwnLines();
    ScanForSecrets();
  }

  // Starts the servers: TLS on 127.0.0.1 (certificate for that address), plain FTP on 127.0.0.2, TLS on
  // 127.0.0.3 with a certificate for another host; and writes the CA file trusting both certificates.
  void StartServers() {
    tls_ = std::make_unique<qz::testing::FtpServer>(qz::testing::FtpServerOptions{
        .address = "127.0.0.1", .port = 21, .certificate_host = "127.0.0.1", .user = kNtUser, .password = kNtPassword});
    plain_ = std::make_unique<qz::testing::FtpServer>(
        qz::testing::FtpServerOptions{.address = "127.0.0.2", .port = 21, .user = kNtUser, .password = kNtPassword});
    other_ = std::make_unique<qz::testing::FtpServer>(
        qz::testing::FtpServerOptions{.address = "127.0.0.3", .port = 21, .certificate_host = "upload.example.net",
                                      .user = kNtUser, .password = kNtPassword});
    for (auto* server : {tls_.get(), plain_.get(), other_.get()}) {
      // A failed assertion returns only from this helper, which is why each test asks
      // HasFatalFailure right after calling it.
      ASSERT_TRUE(server->Started()) << server->Why();
    }
    ca_file_ = qz::testing::SandboxDir() + "/upload-ca.pem";
    std::ofstream ca(ca_file_);
    // Trusting both certificates leaves the host name as the only reason to refuse the third
    // server.
    ca << std::ifstream(tls_->CaFile()).rdbuf() << std::ifstream(other_->CaFile()).rdbuf();
  }

  // The agent key `agent` with the login values and the connections.
  void WriteAgentKey(const std::string& agent, const std::vector<Conn>& connections, int retries,
                     const std::string& nt_password = kNtPassword, const std::vector<std::string>& plain_hosts = {}) {
    char dword[32];
    std::snprintf(dword, sizeof dword, "dword:%08x", retries);
    std::string text = "[HKEY_LOCAL_MACHINE\\" + agent + "]\n";
    text += "\"Glowpin NT User\"=\"" + std::string(kNtUser) + "\"\n";
    text += "\"Glowpin NT Password\"=\"" + RegText(nt_password) + "\"\n";
    text += "\"Retries\"=" + std::string(dword) + "\n";
    // The path is set by StartServers, which therefore has to run before any agent key is written.
    text += "\"FTP CA File\"=\"" + RegText(ca_file_) + "\"\n";
    // The value is left out entirely when no host is listed, which is the case in which plain FTP
    // must be refused.
    if (!plain_hosts.empty()) text += "\"Plain FTP Hosts\"=" + MultiSz(plain_hosts) + "\n";
    for (const auto& c : connections) text += c.Text(agent);
    qz::testing::LoadRegistry(text);
  }

  qz::ComPtr<CoQZConnectionManager> NewManager(const std::string& agent) {
    qz::ComPtr<CoQZConnectionManager> manager;
    EXPECT_EQ(S_OK, CoQZConnectionManager::CreateObject(&manager));
    // Create only stores the path, so the key must be in the registry by the time of Connect, not
    // here.
    EXPECT_EQ(S_OK, manager->Create(qz::ToUtf16(agent).c_str()));
    return manager;
  }

  // The caller notes the logger's item count beforehand, and everything from that index on belongs
  // to the step under test. Since(0) takes the whole test.
  ItemsSince Since(size_t before) {
    ItemsSince since;
    const auto items = logger_.Items();
    for (size_t i = before; i < items.size(); ++i) since.items.push_back(qz::testing::ReadItem(items[i].As<IQZErrorInfo>()));
    return since;
  }

  // No logged item and no libcurl trace line holds the NT password or the dial password.
  void ScanForSecrets() {
    std::lock_guard<std::mutex> guard(trace_lock_);
    if (tls_) {
      // An empty trace would let the search below pass without having looked at anything. Each
      // test that starts the servers must therefore make at least one login attempt.
      EXPECT_FALSE(trace_.empty()) << "libcurl traced nothing";
    }
    // The wrong password of the refused login row is searched for too, since a failed login is
    // where it might turn up in an error text.
    for (const std::string secret : {kNtPassword, kDialPassword, "not-the-nt-password"}) {
      for (const auto& line : trace_) EXPECT_EQ(std::string::npos, line.find(secret)) << line;
      for (const auto& item : Since(0).items) {
        for (const auto& c : item.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(qz::ToUtf16(secret)));
        for (const auto& [name, value] : item.params) {
          EXPECT_EQ(std::u16string::npos, value.find(qz::ToUtf16(secret))) << qz::ToUtf8(name);
        }
      }
    }
  }

  qz::testing::ScopedFakeLogger logger_;
  std::unique_ptr<qz::testing::FtpServer> tls_, plain_, other_;
  std::string ca_file_;
  std::mutex trace_lock_;
  std::vector<std::string> trace_;  // guarded by trace_lock_
};

TEST_F(ConnectionManagerTest, TrialsOfTheConfiguredConnections) {
  StartServers();
  // Without all three servers, the rows below would only report failures that follow from that.
  if (HasFatalFailure()) return;
  struct Trial {
    std::string name;
    DWORD code;
    int attempts;
  };
  // The defaults stand for a first-attempt success with one attempt allowed and nothing skipped or
  // refused, so a row states only its differences.
  struct Case {
    const char* what;
    std::vector<Conn> connections;
    int retries = 0;
    std::string nt_password = kNtPassword;
    std::vector<std::string> plain_hosts;
    HRESULT result = S_OK;
    std::vector<Trial> trials;  // the trial result items, in order
    // A connection refused before the login sends no USER command. Rows for unlisted plain FTP or
    // a wrong certificate name therefore expect 0 here and still one refused login item.
    int tls_logins = 0, plain_logins = 0, other_logins = 0;  // USER commands each server received
    int dials = 0;
    std::string cost;  // GetCost after a successful Connect
    DWORD load_code = 0x4004622D;  // the "Load connections" item
    int loaded = 0;                // its "Num connections"
    int disconnects = 0;           // 0x4004602D items, besides the one of a successful row's own Disconnect
    bool reconnect = false;        // a successful row connects once more after its Disconnect
    bool create_refused = false;
    DWORD login_refused = 0;       // 0xC0046237 items
  };
  const std::string busy = "555-0199";
  const std::string direct = "{DABCC003-1998-11D1-B9E5-00805FCD9693}";
  // A class ID outside the two the manager accepts, used for the row in which creation must be
  // refused.
  const std::string logger_class = qz::ToUtf8(qz::ParamText(CLSID_QZLogger));
  // In the first row Bravo and Charlie are busy and Alpha connects, which makes three dials but
  // one login, and Delta is not tried. The wrong password row follows from Retries at 2: three
  // dials, three logins on each, so nine USER commands and three disconnects.
  const Case cases[] = {
      {.what = "dial sequences 5, 2 and 2 are tried B, C, A; the first success ends the trials",
       .connections = {{.key = "A", .name = "Alpha", .dial_sequence = 5},
                       {.key = "B", .name = "Bravo", .number = busy, .dial_sequence = 2},
                       {.key = "C", .name = "Charlie", .number = busy, .dial_sequence = 2},
                       {.key = "D", .name = "Delta", .dial_sequence = 7}},
       .trials = {{"Bravo", 0xC0046225, 1}, {"Charlie", 0xC0046225, 1}, {"Alpha", 0x40046233, 1}},
       .tls_logins = 1, .dials = 3, .cost = "0.0043", .loaded = 4},
      {.what = "every dial sequence 10000 or more: tried in key order",
       .connections = {{.key = "X", .name = "Xray", .number = busy, .dial_sequence = 10001},
                       {.key = "Y", .name = "Yankee", .dial_sequence = 10000},
                       {.key = "Z", .name = "Zulu", .dial_sequence = 20000}},
       .trials = {{"Xray", 0xC0046225, 1}, {"Yankee", 0x40046233, 1}},
       .tls_logins = 1, .dials = 2, .cost = "0.0043", .loaded = 3},
      {.what = "a connection without Dial Sequence is skipped",
       .connections = {{.key = "K1", .name = "Kilo", .number = busy, .dial_sequence = 1},
                       {.key = "K2", .name = "Lima", .dial_sequence = -1},
                       {.key = "K3", .name = "Mike", .dial_sequence = 2}},
       .trials = {{"Kilo", 0xC0046225, 1}, {"Mike", 0x40046233, 1}},
       .tls_logins = 1, .dials = 2, .cost = "0.0043", .load_code = 0x8004622E, .loaded = 2},
      {.what = "a cost of 700 per 6 seconds is skipped unless the name says direct",
       .connections = {{.key = "M", .name = "Modem Bank 2", .cost = "700", .dial_sequence = 1},
                       {.key = "N", .name = "Direct Ethernet", .cost = "700", .dial_sequence = 2, .clsid = direct}},
       .trials = {{"Direct Ethernet", 0x40046034, 1}},
       .tls_logins = 1, .dials = 0, .cost = "700", .load_code = 0x8004622E, .loaded = 1},
      {.what = "a wrong NT password: three dials of three logins each, every failed attempt hung up",
       .connections = {{.key = "OVN", .name = "OVN Modem Bank", .dial_sequence = 1}},
       .retries = 2, .nt_password = "not-the-nt-password", .result = E_FAIL,
       .trials = {{"OVN Modem Bank", 0xC004603F, 3}},
       .tls_logins = 9, .dials = 3, .loaded = 1, .disconnects = 3, .login_refused = 9},
      {.what = "a plain FTP server is refused unless listed",
       .connections = {{.key = "P", .name = "Plain", .destination = "\\\\127.0.0.2\\backhaul"}},
       .result = E_FAIL, .trials = {{"Plain", 0xC0046225, 1}},
       .dials = 1, .loaded = 1, .disconnects = 1, .login_refused = 1},
      {.what = "a listed plain FTP server is reached, with a warning at each login",
       .connections = {{.key = "P", .name = "Plain", .destination = "\\\\127.0.0.2\\backhaul"}},
       .plain_hosts = {"127.0.0.2"}, .trials = {{"Plain", 0x40046233, 1}, {"Plain", 0x40046233, 1}},
       .plain_logins = 2, .dials = 2, .cost = "0.0043", .loaded = 1, .reconnect = true},
      {.what = "a server whose certificate names another host is refused",
       .connections = {{.key = "O", .name = "Other", .destination = "/127.0.0.3/backhaul"}},
       .result = E_FAIL, .trials = {{"Other", 0xC0046225, 1}},
       .dials = 1, .loaded = 1, .disconnects = 1, .login_refused = 1},
      {.what = "a destination naming a user and a port gets no credentials",
       .connections = {{.key = "U", .name = "User", .destination = "\\\\someone@127.0.0.1:21\\backhaul"}},
       .result = E_FAIL, .trials = {{"User", 0xC0046225, 1}},
       .dials = 1, .loaded = 1, .disconnects = 1, .login_refused = 1},
      {.what = "a class other than the two connection classes is never created",
       .connections = {{.key = "L", .name = "Logger", .clsid = logger_class}},
       .result = E_FAIL, .trials = {{"Logger", 0xC0046225, 1}}, .loaded = 1, .create_refused = true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row has an agent key of its own, so connections written for one row cannot show up in
    // the next.
    const std::string agent = "Software\\Ventry Networks\\Agent" + std::to_string(row++);
    WriteAgentKey(agent, c.connections, c.retries, c.nt_password, c.plain_hosts);
    // Servers, dial layer and logger keep counting across the rows, so each row is judged by the
    // difference from these values.
    const size_t before = logger_.Items().size();
    const int tls_before = tls_->CountCommand("USER"), plain_before = plain_->CountCommand("USER"),
              other_before = other_->CountCommand("USER"), dials_before = Dials();

    auto manager = NewManager(agent);
    EXPECT_EQ(c.result, manager->Connect());
    if (c.result == S_OK) {
      EXPECT_EQ(S_CONNECTED, manager->CheckStatusOfConnection());
      qz::Bstr cost, path;
      DWORD interval = 0;
      EXPECT_EQ(S_OK, manager->GetCost(&cost));
      EXPECT_EQ(c.cost, qz::ToUtf8(cost.ToU16()));
      EXPECT_EQ(S_OK, manager->GetInterval(&interval));
      // Every row that succeeds uses the default interval of 6 seconds.
      EXPECT_EQ(6u, interval);
      EXPECT_EQ(S_OK, manager->GetDestinationPath(&path));
      EXPECT_EQ(S_OK, manager->Disconnect());
      if (c.reconnect) {
        // Connecting again shows that the first Connect and Disconnect left neither list entries
        // nor a held object, either of which would make this call fail.
        EXPECT_EQ(S_OK, manager->Connect());
        EXPECT_EQ(S_OK, manager->Disconnect());
      }
    } else {
      // After a failed Connect both flag and object must be gone, even when a line had been up and
      // only the login was refused.
      EXPECT_EQ(S_DISCONNECTED, manager->CheckStatusOfConnection());
    }
    // Asked before Destroy, which would hang up a leftover line itself and hide it.
    EXPECT_TRUE(qz::testing::RasLines().empty()) << "a line is still up";
    EXPECT_EQ(S_OK, manager->Destroy());

    const ItemsSince items = Since(before);
    std::vector<Trial> trials;
    for (const auto& item : items.items) {
      if (!IsTrialCode(item.code)) continue;
      trials.push_back({qz::ToUtf8(item.Param(u"Connection Name")), item.code,
                        std::stoi(qz::ToUtf8(item.Param(u"Attempts")))});
      // One more than Retries, because the first attempt is not a retry.
      EXPECT_EQ(qz::ToUtf16(std::to_string(c.retries + 1)), item.Param(u"Max attempts allowed"));
    }
    // Must stop here on a mismatch, since the loop below indexes both lists by the length of one.
    ASSERT_EQ(c.trials.size(), trials.size());
    for (size_t i = 0; i < trials.size(); ++i) {
      EXPECT_EQ(c.trials[i].name, trials[i].name) << "trial " << i;
      EXPECT_EQ(c.trials[i].code, trials[i].code) << std::hex << trials[i].code;
      EXPECT_EQ(c.trials[i].attempts, trials[i].attempts);
    }
    const auto loads = items.WithCode(c.load_code);
    // The row that reconnects has two such items; the first is enough because both loads read the
    // same key.
    ASSERT_FALSE(loads.empty()) << std::hex << c.load_code;
    // Skipped connections count as keys too, so this is the number written and not the number
    // loaded.
    EXPECT_EQ(qz::ToUtf16(std::to_string(c.connections.size())), loads[0].Param(u"Num keys"));
    EXPECT_EQ(qz::ToUtf16(std::to_string(c.loaded)), loads[0].Param(u"Num connections"));
    // Picks out the cost row alone: of the rows with a skipped connection, only that one has two
    // connections. The row lacking a dial sequence has three.
    if (c.load_code == 0x8004622E && c.loaded == 1 && c.connections.size() == 2) {
      EXPECT_EQ(1u, items.WithCode(0x8004622C).size()) << "the cost check's warning";
    }
    EXPECT_EQ(c.tls_logins, tls_->CountCommand("USER") - tls_before);
    EXPECT_EQ(c.plain_logins, plain_->CountCommand("USER") - plain_before);
    EXPECT_EQ(c.other_logins, other_->CountCommand("USER") - other_before);
    EXPECT_EQ(c.dials, Dials() - dials_before);
    // A successful row adds one disconnect of its own, or two when it reconnects; the row's figure
    // covers those made inside Connect after refused logins.
    const int own_disconnects = c.result == S_OK ? (c.reconnect ? 2 : 1) : 0;
    EXPECT_EQ(static_cast<size_t>(c.disconnects + own_disconnects), items.WithCode(0x4004602D).size());
    // One warning per login on a plain server, so the row that reconnects expects two and rows
    // without such a login expect none.
    EXPECT_EQ(static_cast<size_t>(c.plain_logins), items.WithCode(qz::ftp::kMsgPlainFtp).size());
    EXPECT_EQ(c.login_refused, static_cast<DWORD>(items.WithCode(0xC0046237).size()));
    EXPECT_EQ(c.create_refused, items.HasCreateRefused());
  }
}

TEST_F(ConnectionManagerTest, DestroyOfAConnectedManagerLeavesNoLineUp) {
  StartServers();
  if (HasFatalFailure()) return;
  const std::string agent = "Software\\Ventry Networks\\GlowpinAgent";
  WriteAgentKey(agent, {{.key = "OVN Modem Bank", .name = "OVN Modem Bank"}}, 1);
  auto manager = NewManager(agent);
  ASSERT_EQ(S_OK, manager->Connect());
  // Makes sure a line is really up, without which the check after Destroy would prove nothing.
  ASSERT_EQ(1u, qz::testing::RasLines().size());
  EXPECT_EQ(S_OK, manager->Destroy());
  EXPECT_TRUE(qz::testing::RasLines().empty()) << "Destroy left the dial-up line up";
  EXPECT_EQ(S_DISCONNECTED, manager->CheckStatusOfConnection());
  qz::Bstr cost;
  // Destroy resets the flag, so the cost of the former connection is no longer answered.
  EXPECT_EQ(E_FAIL, manager->GetCost(&cost));
}

// A line that went away behind the manager: the status check answers the connection's own failure code (the
// dial-up connection's RasGetConnectStatus error), not E_FAIL.
TEST_F(ConnectionManagerTest, AFailedStatusCheckAnswersTheConnectionsOwnCode) {
  StartServers();
  if (HasFatalFailure()) return;
  const std::string agent = "Software\\Ventry Networks\\GlowpinAgent";
  WriteAgentKey(agent, {{.key = "OVN Modem Bank", .name = "OVN Modem Bank"}}, 1);
  auto manager = NewManager(agent);
  ASSERT_EQ(S_OK, manager->Connect());
  ASSERT_EQ(S_CONNECTED, manager->CheckStatusOfConnection());
  // Ends the line without telling the manager, whose flag and object still say connected. Its
  // status check therefore goes on to ask the connection.
  qz::ras::testing::HangUpOwnLines();
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), manager->CheckStatusOfConnection());
  // Taking down a connection whose line is already gone may fail inside, but Destroy only logs
  // that and still succeeds.
  EXPECT_EQ(S_OK, manager->Destroy());
}

TEST_F(ConnectionManagerTest, CallsOutOfTurnAreRefusedAndLogged) {
  StartServers();
  if (HasFatalFailure()) return;
  const std::string agent = "Software\\Ventry Networks\\GlowpinAgent";
  WriteAgentKey(agent,
                {{.key = "Direct Ethernet", .name = "Direct Ethernet",
                  .clsid = "{DABCC003-1998-11D1-B9E5-00805FCD9693}"}},
                0);
  auto manager = NewManager(agent);
  // Taken again before the second Connect below, so each count covers one refused call.
  size_t before = logger_.Items().size();
  qz::Bstr text;
  DWORD interval = 0;
  EXPECT_EQ(E_FAIL, manager->GetCost(&text));
  EXPECT_EQ(E_FAIL, manager->GetInterval(&interval));
  EXPECT_EQ(E_FAIL, manager->GetDestinationPath(&text));
  EXPECT_EQ(before, logger_.Items().size()) << "the queries log nothing";
  // The item carries the success code S_DISCONNECTED, yet the caller must see a failure. This
  // holds LoggedMethod to its rule that a raised item answers E_FAIL.
  EXPECT_EQ(E_FAIL, manager->Disconnect());
  EXPECT_EQ(1u, Since(before).WithCode(0x80046007).size());

  ASSERT_EQ(S_OK, manager->Connect());
  before = logger_.Items().size();
  // Refused before anything is loaded or changed, so the open connection must still answer as
  // connected afterwards.
  EXPECT_EQ(E_FAIL, manager->Connect());
  EXPECT_EQ(1u, Since(before).WithCode(0x80046001).size());
  EXPECT_EQ(S_CONNECTED, manager->CheckStatusOfConnection());
  EXPECT_EQ(S_OK, manager->GetDestinationPath(&text));
  EXPECT_EQ(u"\\\\127.0.0.1\\backhaul", text.ToU16());
  EXPECT_EQ(S_OK, manager->Destroy());
}

TEST(ConnectionManagerRegistration, TheLibraryRegistersTheClassForInProcessCreation) {
  // This test stands outside the fixture because it needs neither network nor servers; it creates
  // the object through the registered library instead of directly.
  RegisterLibrary("QZConnectionManager");
  EXPECT_EQ(u"QZConnectionManager.QZConnectionManager.1",
            qz::testing::ClassesValue(u"QZConnectionManager.QZConnectionManager\\CurVer"));
  EXPECT_EQ(u"Free", qz::testing::ClassesValue(u"CLSID\\" + qz::ParamText(CLSID_QZConnectionManager) +
                                                   u"\\InprocServer32",
                                               u"ThreadingModel"));
  qz::ComPtr<IQZConnectionManager> manager;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZConnectionManager, &manager, CLSCTX_INPROC_SERVER));
  // Create uses the ordinary method frame, so the parameter error reaches the caller as it is and
  // is not reduced to E_FAIL.
  EXPECT_EQ(E_INVALIDARG, manager->Create(nullptr));
  // The status depends only on flag and object, so it can be asked although Create has failed.
  EXPECT_EQ(S_DISCONNECTED, manager->CheckStatusOfConnection());
  qz::ComPtr<ISupportErrorInfo> support = manager.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZConnectionManager));
  // Error info is promised for the manager's own interface alone, so another interface gets
  // S_FALSE.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZConnection));
}

TEST(ConnectionManagerDestination, TheFirstComponentIsTheHost) {
  const struct {
    const char16_t* path;
    const char16_t* host;
  } cases[] = {{u"\\\\upload.example.net\\backhaul", u"upload.example.net"},
               {u"/upload.example.net/backhaul", u"upload.example.net"},
               {u"upload.example.net", u"upload.example.net"},
               {u"\\\\/", u""},
               {u"", u""}};
  // The function is static and needs no manager. Separators alone and an empty path both give an
  // empty host.
  for (const auto& c : cases) EXPECT_EQ(c.host, CoQZConnectionManager::HostOfDestination(c.path));
}

}  // namespace
