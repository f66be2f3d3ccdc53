/*
 * Routes a page command by name to the account code and sends the answer back on the main thread.
 * An unknown name or auth_privacy is answered at once. auth_cancel runs in the account_work
 * sequence. Every other command runs as an executor task that reads its arguments and calls
 * run_task, and the task posts its reply back.
 */
#include "shell/command_table.h"

#include <memory>
#include <utility>

#include "auth/commands.h"
#include "auth/messages.h"
#include "config/build_config.h"
#include "platform/main_thread.h"
#include "platform/task_sequence.h"
#include "shell/command_args.h"
#include "shell/messages.h"

namespace quillmoor::shell {

namespace {

// Keeps only the message text of an auth error, which is what the page shows.
template <typename T>
CommandAnswer failure(const std::expected<T, auth::UserMessage>& result) {
  return std::unexpected(result.error().text);
}

CommandAnswer null_or_failure(const std::expected<void, auth::UserMessage>& result) {
  if (!result) return failure(result);
  // Success with no value is the JSON literal null.
  return "null";
}

CommandAnswer run_privacy(CommandContext& context) {
  // The opener's own error says nothing the page could use.
  if (!context.opener.open_url(config::PRIVACY_PAGE_URL)) {
    return std::unexpected(std::string(messages::kPrivacyOpenFailed));
  }
  return "null";
}

// Runs inside the executor task; each case turns success into JSON text and failure into the
// message.
CommandAnswer run_task(CommandContext& context, Command command, const CommandArgs& args,
                       auth::Requester requester) {
  auth::Auth& auth = context.auth;
  switch (command) {
    case Command::GetProviders: {
      auto flags = auth::auth_get_providers(auth);
      if (!flags) return failure(flags);
      return auth::write_provider_flags(*flags);
    }
    case Command::GetUser: {
      auto user = auth::auth_get_user(auth);
      if (!user) return failure(user);
      // Being signed out is not an error: no user answers null.
      if (!*user) return "null";
      return auth::write_user_profile(**user);
    }
    case Command::SignIn: {
      const auto provider = std::get<SignInArgs>(args).provider;
      auto user =
          auth::auth_sign_in(auth, context.opener, provider, requester, context.sign_in_timeout);
      if (!user) return failure(user);
      return auth::write_user_profile(*user);
    }
    case Command::SignOut:
      return null_or_failure(auth::auth_sign_out(auth));
    case Command::UpdateName: {
      auto user = auth::auth_update_name(auth, std::get<UpdateNameArgs>(args).name);
      if (!user) return failure(user);
      return auth::write_user_profile(*user);
    }
    case Command::DeleteAccount: {
      auto deleted = auth::auth_delete_account(auth, context.dialog, context.executor, requester);
      if (!deleted) return failure(deleted);
      // The deletion result is a flag, answered as JSON true or false.
      return *deleted ? "true" : "false";
    }
    // dispatch_command handles these two before any task, so reaching here reports them as not
    // found.
    case Command::Cancel:
    case Command::Privacy:
      break;
  }
  return std::unexpected(messages::command_not_found(command_name(command)));
}

void answer_on_main_thread(CommandContext& context, CommandReply reply, CommandAnswer answer) {
  // The reply is moved into the posted closure, so it runs once, on the main thread, whatever
  // thread produced the answer.
  context.main_thread.post([reply = std::move(reply), answer = std::move(answer)]() mutable {
    reply(std::move(answer));
  });
}

}  // namespace

void dispatch_command(CommandContext& context, std::string_view name, std::string_view args_json,
                      CommandReply reply) {
  const std::optional<Command> command = find_command(name);
  if (!command) {
    // Unknown names are answered synchronously, with the name as given.
    reply(std::unexpected(messages::command_not_found(name)));
    return;
  }

  if (*command == Command::Privacy) {
    // It takes no page argument, so there is nothing that could fail to read.
    reply(run_privacy(context));
    return;
  }

  if (*command == Command::Cancel) {
    // The context is copied into the closure, and the cancel result is posted back to the main
    // thread like every other late answer.
    context.account_work.post([context, reply = std::move(reply)]() mutable {
      answer_on_main_thread(context, std::move(reply), null_or_failure(context.auth.cancel()));
    });
    return;
  }

  // The task owns copies of everything it needs: the page's call may be long gone by the time
  // a sign-in comes back from the browser. The page that asked is noted now, before any wait.
  context.executor.spawn([context, command = *command, args = std::string(args_json),
                          requester = context.auth.requester(),
                          reply = std::move(reply)]() mutable {
    // Arguments are read inside the task, so a bad argument is also answered later, through the
    // same main-thread post.
    auto read = read_command_args(command, args);
    CommandAnswer answer = read ? run_task(context, command, *read, requester)
                                : CommandAnswer(std::unexpected(read.error()));
    answer_on_main_thread(context, std::move(reply), std::move(answer));
  });
}

}  // namespace quillmoor::shell
