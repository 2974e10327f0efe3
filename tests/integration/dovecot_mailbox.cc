#include "dovecot_mailbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace dz::integration {

namespace {
constexpr const char* kDovecot = "/usr/sbin/dovecot";
}

// Empty means the server can run: the Dovecot binary is executable and the process runs as root.
std::string DovecotMailbox::unavailableReason() {
  if (::access(kDovecot, X_OK) != 0) return std::string("Dovecot is not installed (") + kDovecot + ")";
  if (::geteuid() != 0) return "starting Dovecot with its own users needs root";
  return {};
}

// root_ is set before port_, matching the order the members are declared in.
DovecotMailbox::DovecotMailbox() : root_(makeTempFolder("dz-mailbox-")), port_(freePort()) {
  // The Maildir path matches mail_location with %u replaced by cand.
  for (const char* sub : {"run", "state", "log", "mail/cand/Maildir/new", "mail/cand/Maildir/cur", "mail/cand/Maildir/tmp"}) {
    std::filesystem::create_directories(root_ + "/" + sub);
  }
  ::chmod(root_.c_str(), 0755);
  // Fields: user cand, the password "secret" in the PLAIN scheme, uid and gid 5000, and the home
  // folder.
  writeFile(root_ + "/users", "cand:{PLAIN}secret:5000:5000::" + root_ + "/mail/cand::\n");
  // Plain POP3 only: ssl is off and plaintext logins are allowed. The pop3s listener gets port 0,
  // which disables it, and auth_failure_delay = 0 answers a failed login at once.
  writeFile(root_ + "/dovecot.conf",
            "protocols = pop3\nlisten = 127.0.0.1\nbase_dir = " + root_ + "/run\nstate_dir = " + root_ +
                "/state\nlog_path = " + root_ + "/log/dovecot.log\nssl = no\ndisable_plaintext_auth = no\n"
                "auth_mechanisms = plain login\nmail_location = maildir:" + root_ + "/mail/%u/Maildir\n"
                "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + root_ + "/users\n}\n"
                "userdb {\n  driver = passwd-file\n  args = username_format=%u " + root_ + "/users\n}\n"
                "auth_failure_delay = 0\nservice anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
                "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
                std::to_string(port_) + "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n");
}

void DovecotMailbox::useOAuth(const std::string& address, const std::string& tokenInfoUrl,
                              const std::string& certFolder) {
  address_ = address;
  port_ = 995;
  writeFile(root_ + "/oauth2.conf", "tokeninfo_url = " + tokenInfoUrl +
                                        "\nusername_attribute = email\nactive_attribute = active\nactive_value = true\n");
  writeFile(root_ + "/users", "cand:{PLAIN}secret:5000:5000::" + root_ + "/mail/cand::\n"
                              "cand@example.com::5000:5000::" + root_ + "/mail/cand::userdb_mail=maildir:" + root_ +
                              "/mail/cand/Maildir\n");
  writeFile(root_ + "/dovecot.conf",
            "protocols = pop3\nlisten = " + address + "\nbase_dir = " + root_ + "/run\nstate_dir = " + root_ +
                "/state\nlog_path = " + root_ + "/log/dovecot.log\nssl = required\nssl_cert = <" + certFolder +
                "/good.pem\nssl_key = <" + certFolder + "/server.key\n"
                "auth_mechanisms = plain login xoauth2 oauthbearer\nmail_location = maildir:" + root_ +
                "/mail/%u/Maildir\n"
                "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " + root_ + "/oauth2.conf\n}\n"
                "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + root_ + "/users\n}\n"
                "userdb {\n  driver = passwd-file\n  args = username_format=%u " + root_ + "/users\n}\n"
                "auth_failure_delay = 0\nservice anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
                "service pop3-login {\n  inet_listener pop3 {\n    port = 0\n  }\n  inet_listener pop3s {\n"
                "    address = " + address + "\n    port = 995\n  }\n}\n");
}

DovecotMailbox::~DovecotMailbox() {
  server_.stop();
  removeTree(root_);
}

void DovecotMailbox::deliver(const std::string& text) {
  // A counter gives each file a new name in delivery order: the first is "1700000000.M1P1.dz", the
  // second "1700000001.M1P1.dz".
  const std::string name = std::to_string(1700000000 + delivered_++) + ".M1P1.dz";
  writeFile(root_ + "/mail/cand/Maildir/new/" + name, text);
}

bool DovecotMailbox::start(std::string* error) {
  // The users file goes to the dovecot group and the mail tree to 5000:5000, the uid and gid named
  // in the users file. On failure `error` must not be null.
  if (runProgram({"/bin/chgrp", "dovecot", root_ + "/users"}) != 0 ||
      runProgram({"/bin/chown", "-R", "5000:5000", root_ + "/mail"}) != 0) {
    *error = "cannot hand the mailbox to Dovecot's user";
    return false;
  }
  ::chmod((root_ + "/users").c_str(), 0640);
  // -F keeps Dovecot in the foreground, so ServerProcess holds the real server process and can
  // stop it. Success needs the port to open on address_.
  if (server_.start({kDovecot, "-F", "-c", root_ + "/dovecot.conf"}, root_ + "/log/stdout.log") &&
      waitForPort(port_, 10000, address_)) {
    return true;
  }
  *error = readFile(root_ + "/log/dovecot.log");
  return false;
}

int DovecotMailbox::messageCount() const {
  int count = 0;
  // Counts the files in new and cur but not in tmp, so a message deleted over POP3 no longer
  // counts.
  for (const char* sub : {"/mail/cand/Maildir/new", "/mail/cand/Maildir/cur"}) {
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root_ + sub)) ++count;
  }
  return count;
}

}  // namespace dz::integration
