/*
 * Runs a private slapd on loopback for tests, with everything it needs in one temporary folder.
 * Starting goes through fixed steps: certificate, configuration, offline loading of each database,
 * then launch of the server as a child process. The order is needed because the configuration
 * names the certificate, and slapadd needs both the configuration and the database folders. A step
 * that fails fills the error string and ends the start. Stopping reaps the child, and the
 * destructor does so before it deletes the folder.
 */
#include "hatcher/config/ldap/tests/slapd_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/loopback_port.h"

namespace hq::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCoreSchema = "/etc/ldap/schema/core.schema";
constexpr const char* kModuleDir = "/usr/lib/ldap";

// Debian installs the server tools in /usr/sbin, which is not always on a test's PATH.
std::string tool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

// Joins four random values in hex without padding, so the length varies, but the text holds no
// newline or character that needs quoting.
std::string randomSecret() {
  std::random_device device;
  std::ostringstream out;
  for (int i = 0; i < 4; ++i) out << std::hex << device();
  return out.str();
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs argv with stdin from inputPath (or /dev/null) and stdout and stderr into outputPath;
// the exit status, or -1 when it could not be run.
int run(const std::vector<std::string>& argv, const std::string& inputPath, const std::string& outputPath) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = open(inputPath.empty() ? "/dev/null" : inputPath.c_str(), O_RDONLY);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit codes 126 and 127 let the parent see a failed open or exec as an ordinary non-zero
    // status.
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    // Both streams share one open file and offset, so neither overwrites the other's messages.
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers that the child copied from the test program.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // A child ended by a signal has no exit status and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Readable by this user only: slappasswd refuses nothing else but says so in its output.
void writeSecret(const std::string& path, const std::string& secret) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // No newline is added, because slappasswd -T hashes the whole content of the file.
  ssize_t written = write(fd, secret.data(), secret.size());
  (void)written;
  close(fd);
}

}  // namespace

// The server must be gone first, since it still uses files in the folder. An empty dir_ means no
// folder was made, and the error code keeps a failed removal from throwing out of the destructor.
SlapdServer::~SlapdServer() {
  stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

std::string SlapdServer::url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

std::string SlapdServer::ldapsUrl() const { return "ldaps://127.0.0.1:" + std::to_string(tlsPort_); }

// The list must not be empty, as writeConfig takes the reader's suffix from its first element.
bool SlapdServer::start(const std::vector<Database>& databases, std::string* error) {
  char pattern[] = "/tmp/hq-slapd-XXXXXX";
  if (!mkdtemp(pattern)) {
    *error = "no temporary folder";
    return false;
  }
  // Set before the other steps, so the destructor also removes the folder after a failed start.
  dir_ = pattern;
  if (!makeCertificate(error) || !writeConfig(databases, error)) return false;
  for (const Database& database : databases)
    if (!load(database, error)) return false;
  return launch(error);
}

bool SlapdServer::makeCertificate(std::string* error) {
  const std::string log = dir_ + "/openssl.log";
  // The certificate is self-signed, so clients can use the same file as their CA file. They
  // connect by address, hence the IP entry in subjectAltName. With -nodes the key has no
  // passphrase that slapd would have to ask for.
  if (run({tool("openssl"), "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir_ + "/key.pem", "-out",
           certificateFile()},
          "", log) != 0) {
    *error = "openssl failed: " + readFile(log);
    return false;
  }
  return true;
}

bool SlapdServer::writeConfig(const std::vector<Database>& databases, std::string* error) {
  const std::string passwordFile = dir_ + "/password";
  const std::string hashFile = dir_ + "/hash";
  // Password and name are fixed here because the limits and access rules below and the later load
  // all use them.
  readerPassword_ = randomSecret();
  readerDn_ = "cn=hatcher-reader," + databases.front().suffix;
  // The root password is made for this run and never used: entries are loaded offline.
  writeSecret(passwordFile, randomSecret());
  if (run({tool("slappasswd"), "-T", passwordFile}, "", hashFile) != 0) {
    *error = "slappasswd failed: " + readFile(hashFile);
    return false;
  }
  std::string rootHash = readFile(hashFile);
  // Drops the trailing newline so the hash fits on the rootpw line. If there is nothing but
  // newlines, npos + 1 is 0 and the string becomes empty.
  rootHash.erase(rootHash.find_last_not_of("\n") + 1);

  std::ofstream config(dir_ + "/slapd.conf");
  config << "include " << kCoreSchema << "\n"
         << "include " << HQ_SOURCE_DIR << "/examples/ldap/hatcher.schema\n"
         << "pidfile " << dir_ << "/slapd.pid\n"
         << "modulepath " << kModuleDir << "\nmoduleload back_mdb\n"
         << "TLSCertificateFile " << certificateFile() << "\n"
         << "TLSCertificateKeyFile " << dir_ << "/key.pem\n";
  // Each database needs its own folder, and it must exist before slapadd opens the database.
  for (size_t i = 0; i < databases.size(); ++i) {
    const std::string dbDir = dir_ + "/db" + std::to_string(i);
    fs::create_directory(dbDir);
    // Access rules are tried in order and the first that matches decides, so the password rules
    // must stay above the general read rule.
    config << "\ndatabase mdb\nmaxsize 16777216\n"
           << "suffix \"" << databases[i].suffix << "\"\n"
           << "rootdn \"cn=admin," << databases[i].suffix << "\"\n"
           << "rootpw " << rootHash << "\n"
           << "directory " << dbDir << "\n"
           // The reader meets a size limit that the branch of many servers passes.
           << "limits dn.exact=\"" << readerDn_ << "\" size=" << kReaderSizeLimit << "\n"
           << "access to attrs=userPassword by anonymous auth by * none\n"
           << "access to attrs=zelUserPassword,zelOperatorPassword by dn.exact=\"" << readerDn_
           << "\" read by * none\n"
           << "access to * by * read\n";
  }
  // Closing flushes the text to disk before slaptest reads it.
  config.close();
  const std::string checkLog = dir_ + "/slaptest.log";
  // With -u only the configuration is checked; the databases hold no data yet.
  if (run({tool("slaptest"), "-u", "-f", dir_ + "/slapd.conf"}, "", checkLog) != 0) {
    *error = "slaptest failed: " + readFile(checkLog);
    return false;
  }
  return true;
}

bool SlapdServer::load(const Database& database, std::string* error) {
  const std::string input = dir_ + "/load.ldif";
  // Each database reuses this file, and opening it drops the entries of the one before.
  std::ofstream all(input);
  // The reader identity lives in the first database, beside the suffix entry the files start with.
  for (const std::string& file : database.ldifFiles) all << readFile(file) << "\n";
  // True when the reader's name ends with this suffix: "cn=hatcher-reader,dc=example,dc=org"
  // matches "dc=example,dc=org" but not "dc=test,dc=invalid". The size test comes first so that
  // the subtraction cannot wrap.
  if (readerDn_.size() > database.suffix.size() &&
      readerDn_.compare(readerDn_.size() - database.suffix.size(), std::string::npos, database.suffix) == 0) {
    writeSecret(dir_ + "/password", readerPassword_);
    const std::string hashFile = dir_ + "/hash";
    if (run({tool("slappasswd"), "-T", dir_ + "/password"}, "", hashFile) != 0) {
      *error = "slappasswd failed";
      return false;
    }
    std::string hash = readFile(hashFile);
    hash.erase(hash.find_last_not_of("\n") + 1);
    // Written after the files' entries, so the parent entry is already there when slapadd reaches
    // this one.
    all << "dn: " << readerDn_ << "\nobjectClass: organizationalRole\nobjectClass: simpleSecurityObject\n"
        << "cn: hatcher-reader\nuserPassword: " << hash << "\n\n";
  }
  all.close();
  std::error_code ignored;
  // The clear password is needed only for hashing. The file may be absent, which is why the error
  // is ignored.
  fs::remove(dir_ + "/password", ignored);
  const std::string log = dir_ + "/slapadd.log";
  // slapadd writes the database files directly, so this must happen before the server is launched.
  if (run({tool("slapadd"), "-f", dir_ + "/slapd.conf", "-b", database.suffix, "-l", input}, "", log) != 0) {
    *error = "slapadd failed for " + database.suffix + ": " + readFile(log);
    return false;
  }
  return true;
}

bool SlapdServer::launch(std::string* error) {
  port_ = claimedPort();
  tlsPort_ = claimedPort();
  const std::string log = dir_ + "/slapd.log";
  // slapd takes its listeners as one argument with the URLs separated by a space.
  const std::string listen = url() + "/ " + ldapsUrl() + "/";
  pid_ = fork();
  if (pid_ < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // The server goes with the test program, also when that one is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    const std::string slapd = tool("slapd");
    const std::string config = dir_ + "/slapd.conf";
    // -d keeps it in the foreground, a child of this program.
    execl(slapd.c_str(), slapd.c_str(), "-f", config.c_str(), "-h", listen.c_str(), "-d", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits about ten seconds at most, 200 tries 50 ms apart, and returns only once both the plain
  // and the TLS port accept.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (acceptingOnLoopback(port_) && acceptingOnLoopback(tlsPort_)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so its id must be forgotten or stop could signal an unrelated
      // process.
      pid_ = -1;
      *error = "slapd ended at start: " + readFile(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *error = "slapd did not listen: " + readFile(log);
  stop();
  return false;
}

void SlapdServer::stop() {
  // Makes a second call harmless and keeps kill from getting 0 or -1, which address whole groups
  // of processes.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // SIGTERM lets slapd shut down in order; after about five seconds, 100 tries of 50 ms, it is
  // killed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  // Blocks until the killed child is reaped, so no zombie stays behind.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace hq::testing
