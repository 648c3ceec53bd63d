/*
 * Holds the console's built-in strings as a compile-time array of id and text pairs and answers
 * lookups by binary search. The array must stay in ascending id order, which the static_assert
 * checks when the file compiles, because FindResourceString relies on lower_bound over it. Every
 * text is a view of a string literal, so the views handed out stay valid for the whole run.
 */
#include "resources/Strings.h"

#include <algorithm>
#include <array>
#include <utility>

#include "resources/ResourceIds.h"

namespace {

using namespace std::string_view_literals;

// Entries are kept in id order; an entry added out of order stops the build instead of making
// lookups miss. Placeholders such as %1 and %2 stay in the text for the caller to fill, and each
// text is exactly the UTF-8 bytes of its literal, with no terminator counted in the view's size.
constexpr std::array kStrings = std::to_array<std::pair<int, std::string_view>>({
    // Where the service lives. The development relay serves both on loopback.
    {IDS_WEB_HOST, "127.0.0.1:8080"sv},
    {IDS_SERVER_ADDRESS, "127.0.0.1"sv},
    {IDS_CREDENTIALS_KEY, "Software\\Velmor\\Tandemio"sv},
    {IDS_ABOUT_MENU_ITEM, "About Tandemio Console..."sv},
    {IDS_EMPTY_ID, "Please enter your supporter ID."sv},
    {IDS_EMPTY_PASSWORD, "Please enter your password."sv},
    {IDS_PROGRESS_CONNECT, "Connecting to the relay server..."sv},
    {IDS_PROGRESS_VERSION, "Checking the program version..."sv},
    {IDS_PROGRESS_SIGN_IN, "Signing in..."sv},
    {IDS_PROGRESS_DONE, "Signed in. Opening the console..."sv},
    {IDS_CONFIRM_DELETE, "Delete the selected session?"sv},
    {IDS_TAB_SESSIONS, "Sessions"sv},
    {IDS_TAB_WEB, "Web"sv},
    {IDS_COLUMN_ACCESS_CODE, "Access code"sv},
    {IDS_COLUMN_STATUS, "Status"sv},
    {IDS_COLUMN_CREATED, "Created"sv},
    {IDS_WEB_PATH, "console/signin"sv},
    {IDS_APP_TITLE, "Tandemio Console"sv},
    {IDS_CONNECT_FAILED,
     "The relay server cannot be reached. Check your network connection and proxy settings."sv},
    {IDS_VERSION_FAILED,
     "The relay server does not accept this version of the console. Please update it."sv},
    {IDS_SIGN_IN_FAILED, "Sign-in failed. Check your supporter ID and password."sv},
    {IDS_FORCED_EXIT, "The relay server has ended this console session."sv},
    {IDS_DETAILS_SAVED, "The session details have been saved."sv},
    {IDS_COLUMN_SESSION_NAME, "Session name"sv},
    {IDS_NOTICE_1, "Your account has been signed in from another console."sv},
    {IDS_NOTICE_2, "The relay server will restart shortly. Please save your work."sv},
    {IDS_NOTICE_3, "Your licence will expire soon. Please contact your administrator."sv},
    {IDS_CONFIRM_SIGN_IN,
     "This account is already signed in elsewhere. Sign in here and end the other session?"sv},
    {IDS_COLUMN_NUMBER, "No."sv},
    {IDS_CHARACTER_REFUSED,
     "\u201C%1\u201D cannot be sent to the relay server: its code page has no such character."sv},
    {IDS_DETAILS_NOT_SENT,
     "The session details could not be sent to the relay server and have not been saved."sv},
    {IDS_HIDDEN_CHARACTER_REFUSED,
     "A character typed here cannot be sent to the relay server: its code page has no such "
     "character."sv},
    {IDS_PROXY_LOGIN, "The proxy server %1 asks for a user name and password."sv},
    {IDS_PROXY_LOGIN_REFUSED,
     "The proxy server %1 did not accept the user name and password. Please enter them "
     "again."sv},
    {IDS_CLOSE_LOSES_DETAILS,
     "Changes you made while the console was not connected have not reached the relay server "
     "and are lost if the console closes now. Close it anyway?"sv},
    {IDS_CONNECTION_BROKEN,
     "The connection to the relay server broke before sign-in was complete. Check your network "
     "connection and try again."sv},
    {IDS_CONNECTION_TIMED_OUT,
     "The relay server did not answer in time. Check your network connection and try again."sv},
    {IDS_NOTIFY_CUSTOMER_WAITING, "%1 is waiting (access code %2)"sv},
    {IDS_NOTIFY_SESSION_WAITING, "%1 is waiting (session %2)"sv},
    {IDS_NOTIFY_UNNAMED_CUSTOMER, "A customer"sv},
    {IDS_NOTIFY_MANY_WAITING, "%1 customers are waiting"sv},
    {IDS_NOTIFY_LAUNCH, "Launch viewer"sv},
    {IDS_NOTIFY_SHOW, "Show the console"sv},
    {IDS_TRAY_NONE_WAITING, "No customer is waiting"sv},
    {IDS_TRAY_ONE_WAITING, "1 customer is waiting"sv},
    {IDS_TRAY_SHOW, "&Show"sv},
    {IDS_TRAY_NEW_SESSION, "&New session"sv},
    {IDS_TRAY_QUIT, "&Quit"sv},
    {IDS_MENU_OPTIONS, "Op&tions"sv},
    {IDS_MENU_HELP, "H&elp"sv},
    {IDS_MENU_NOTIFICATIONS, "Desktop &notifications"sv},
    {IDS_ABOUT_VERSION, "Version %1"sv},
    {IDS_DELETE_WHICH_CODE, "%1, access code %2"sv},
    {IDS_DELETE_WHICH_SESSION, "%1, session %2"sv},
    {IDS_COLUMN_WAITING, "Waiting"sv},
    {IDS_WAITED_UNDER_A_MINUTE, "< 1 min"sv},
    {IDS_WAITED_MINUTES, "%1 min"sv},
    {IDS_WAITED_HOURS_MINUTES, "%1 h %2 min"sv},
});

// is_sorted accepts equal neighbours, so a duplicated id still compiles; lower_bound then returns
// the first of the two every time.
static_assert(std::ranges::is_sorted(kStrings, {}, &std::pair<int, std::string_view>::first));

}  // namespace

std::string_view FindResourceString(int id) {
    // lower_bound finds the first entry whose id is not less than id; an id falling between two
    // entries lands on the larger one, which the check below rejects.
    const auto it =
        std::ranges::lower_bound(kStrings, id, {}, &std::pair<int, std::string_view>::first);
    // Both an id above the last entry and a near miss return a default view, whose data pointer is
    // null; an entry that is present, even with an empty literal, has a non-null pointer, so
    // callers can tell the two apart.
    if (it == kStrings.end() || it->first != id) {
        return {};
    }
    return it->second;
}
