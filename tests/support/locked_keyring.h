#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

// The session keyring's default collection, locked and unlocked from outside the program, and
// its unlock prompt answered on the display the way a person would. Needs what
// scripts/with-session starts: gnome-keyring unlocked with the password below, and a display
// for gcr's prompt window.
namespace quillmoor::test {

inline constexpr std::string_view kKeyringPassword = "quillmoor-test";

// Locks the default collection with the Secret Service's own Lock method.
std::expected<void, std::string> lock_default_collection();

// Unlocks it with the password and without a prompt (gnome-keyring's internal interface), so a
// test can always leave the keyring unlocked for the next one.
std::expected<void, std::string> unlock_default_collection();

std::expected<bool, std::string> default_collection_locked();

// How many items, locked or not, carry these `service` and `account` attributes; asks the
// Secret Service directly and never unlocks anything.
std::expected<std::size_t, std::string> count_items(std::string_view service,
                                                    std::string_view account);

enum class PromptAnswer {
  Dismiss,  // Escape, as a person closing the prompt
  Unlock,   // the password, then Return
};

// Runs `operation` on a thread of its own and answers every unlock prompt that appears while it
// runs. Gives whether a prompt was answered; an operation that raises none just finishes.
bool run_answering_prompt(PromptAnswer answer, const std::function<void()>& operation);

}  // namespace quillmoor::test
