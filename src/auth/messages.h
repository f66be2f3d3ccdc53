/*
 * Holds each user-facing text of the account session as a named constant, grouped by the command
 * or dialog that answers with it, so callers share one spelling instead of repeating literals.
 * Every constant is an inline constexpr string_view over a string literal. That gives one
 * definition however many files include the header, no allocation, and characters that live for
 * the whole program, so a view can be stored or returned freely. Changing a text here changes what
 * the page shows.
 */
#pragma once

#include <string_view>

// Every text the account session can answer to the page, exactly as the page shows it.
namespace quillmoor::auth::messages {

// Shared by every command.
inline constexpr std::string_view kStorageUnavailable =
    "Secure account storage is unavailable. Please try again.";
inline constexpr std::string_view kUnreachable =
    "Quillmoor could not be reached. Check your connection and try again.";
inline constexpr std::string_view kSignInAgain = "Please sign in again.";

// Sign-in attempts.
inline constexpr std::string_view kSignInInProgress = "A sign-in is already in progress.";
inline constexpr std::string_view kSignInCancelled = "Sign-in cancelled.";

// Callback outcomes.
inline constexpr std::string_view kCallbackUnexpectedPath =
    "The sign-in callback used an unexpected path. Please try again.";
inline constexpr std::string_view kCallbackInvalid =
    "The sign-in response was invalid. Please try again.";
inline constexpr std::string_view kCallbackDeclined =
    "Sign-in was cancelled or declined. Please try again.";

// Account-service client.
inline constexpr std::string_view kSignInUnavailable = "Sign-in is temporarily unavailable.";
inline constexpr std::string_view kDesktopSignInNotLive =
    "The desktop sign-in update is not live yet. Please try again shortly.";
inline constexpr std::string_view kAccountResponseUnverified =
    "The account response could not be verified.";
inline constexpr std::string_view kSessionExpiryInvalid = "The session expiry was invalid.";

// Sign-in command.
inline constexpr std::string_view kProviderUnavailable =
    "This sign-in provider is temporarily unavailable.";
inline constexpr std::string_view kBrowserOpenFailed =
    "The browser could not be opened. Please try again.";
inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out. Please try again.";
inline constexpr std::string_view kSignInLinkExpired =
    "The sign-in link expired or was already used. Please try again.";
inline constexpr std::string_view kExchangeFailed =
    "The server could not complete the secure sign-in exchange. Please try again.";
// Differs from kCallbackInvalid only by lacking the closing retry sentence; the two are separate
// constants, and a comparison against one never matches the other.
inline constexpr std::string_view kTokenInvalid = "The sign-in response was invalid.";
inline constexpr std::string_view kAccountUnverified =
    "The account could not be verified. Please sign in again.";

// Rename.
inline constexpr std::string_view kNameInvalid = "Enter a name between 1 and 100 characters.";
inline constexpr std::string_view kNameNotSaved = "Your name could not be saved. Please try again.";
inline constexpr std::string_view kSessionChanged = "Your session changed. Please try again.";

// Account deletion and its confirmation dialog.
inline constexpr std::string_view kConfirmationFailed = "The confirmation could not be opened.";
inline constexpr std::string_view kAccountChanged = "Your account changed. Please try again.";
inline constexpr std::string_view kDeletionNeedsRecentSignIn =
    "Account deletion requires a recent sign-in. Sign out, sign in, then try again.";
inline constexpr std::string_view kDeleteDialogTitle = "Delete Quillmoor account?";
// Adjacent literals join at compile time into one string, so the view covers both sentences, with
// the single space that ends the first piece between them.
inline constexpr std::string_view kDeleteDialogMessage =
    "Permanently delete your Quillmoor account? This removes your account and signs you out. "
    "This cannot be undone.";
inline constexpr std::string_view kDeleteDialogConfirm = "Delete Account";
inline constexpr std::string_view kDeleteDialogCancel = "Cancel";

}  // namespace quillmoor::auth::messages
