#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

// The account service's side of the desktop sign-in, for local development: provider
// availability, the browser start page, the code exchange and the session requests. Accounts
// and sessions live in memory; each provider has one demo account.
namespace quillmoor::devservice {

// The only callback address the start page redirects to.
inline constexpr std::string_view NATIVE_CALLBACK_URL = "quillmoor-desktop://auth-callback";

// How long a start page may wait for its decision, and a code for its exchange.
inline constexpr std::chrono::minutes START_REQUEST_LIFETIME{10};
inline constexpr std::chrono::minutes CODE_LIFETIME{5};
inline constexpr std::chrono::hours SESSION_LIFETIME{24 * 7};

class AccountService {
 public:
  using Clock = std::chrono::system_clock;
  using Now = std::function<Clock::time_point()>;

  explicit AccountService(Now now = Clock::now);
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Registers every route on the server. The service must outlive the server's listening.
  void install(httplib::Server& server);

 private:
  struct Account {
    std::string id;
    std::string name;
    std::string email;
    bool email_verified = false;
  };
  // A start page that was shown and waits for Approve or Decline.
  struct StartRequest {
    std::string provider;
    std::string code_challenge;
    std::string app_state;
    Clock::time_point created;
  };
  struct Code {
    std::string provider;
    std::string code_challenge;
    Clock::time_point created;
  };
  struct Session {
    std::string provider;
    Clock::time_point expires;
  };

  void providers(const httplib::Request& request, httplib::Response& response);
  void start_page(const httplib::Request& request, httplib::Response& response);
  void decide(const httplib::Request& request, httplib::Response& response);
  void exchange(const httplib::Request& request, httplib::Response& response);
  void get_session(const httplib::Request& request, httplib::Response& response);
  void update_user(const httplib::Request& request, httplib::Response& response);
  void sign_out(const httplib::Request& request, httplib::Response& response);
  void delete_user(const httplib::Request& request, httplib::Response& response);

  // The live session named by the bearer token of the request, with the lock held.
  std::optional<std::map<std::string, Session>::iterator> session_of(
      const httplib::Request& request);
  Account& account_for(const std::string& provider);

  Now now_;
  std::mutex mutex_;
  std::map<std::string, Account> accounts_;  // by provider
  unsigned accounts_created_ = 0;
  std::map<std::string, StartRequest> start_requests_;
  std::map<std::string, Code> codes_;
  std::map<std::string, Session> sessions_;  // by token
};

}  // namespace quillmoor::devservice
