#pragma once

// Identifiers of the resources in ConsoleRes.dll. The numbers are part of the
// product: templates, the program and replacement libraries all agree on them.

// Strings
inline constexpr int IDS_WEB_HOST = 101;
inline constexpr int IDS_SERVER_ADDRESS = 102;
inline constexpr int IDS_CREDENTIALS_KEY = 104;
inline constexpr int IDS_ABOUT_MENU_ITEM = 1102;
inline constexpr int IDS_EMPTY_ID = 1300;
inline constexpr int IDS_EMPTY_PASSWORD = 1301;
inline constexpr int IDS_PROGRESS_CONNECT = 1302;
inline constexpr int IDS_PROGRESS_VERSION = 1303;
inline constexpr int IDS_PROGRESS_SIGN_IN = 1304;
inline constexpr int IDS_PROGRESS_DONE = 1305;
inline constexpr int IDS_CONFIRM_DELETE = 1306;
inline constexpr int IDS_TAB_SESSIONS = 1307;
inline constexpr int IDS_TAB_WEB = 1308;
inline constexpr int IDS_COLUMN_ACCESS_CODE = 1309;
inline constexpr int IDS_COLUMN_STATUS = 1310;
inline constexpr int IDS_COLUMN_CREATED = 1311;
inline constexpr int IDS_WEB_PATH = 1312;
inline constexpr int IDS_APP_TITLE = 1313;
inline constexpr int IDS_CONNECT_FAILED = 1314;
inline constexpr int IDS_VERSION_FAILED = 1315;
inline constexpr int IDS_SIGN_IN_FAILED = 1316;
inline constexpr int IDS_FORCED_EXIT = 1317;
inline constexpr int IDS_DETAILS_SAVED = 1318;
inline constexpr int IDS_COLUMN_SESSION_NAME = 1319;
inline constexpr int IDS_NOTICE_1 = 1320;
inline constexpr int IDS_NOTICE_2 = 1321;
inline constexpr int IDS_NOTICE_3 = 1322;
inline constexpr int IDS_CONFIRM_SIGN_IN = 1323;
inline constexpr int IDS_COLUMN_NUMBER = 1327;
inline constexpr int IDS_CHARACTER_REFUSED = 1340;  // %1: the character
inline constexpr int IDS_DETAILS_NOT_SENT = 1341;
inline constexpr int IDS_HIDDEN_CHARACTER_REFUSED = 1342;
inline constexpr int IDS_PROXY_LOGIN = 1343;          // %1: the proxy's host and port
inline constexpr int IDS_PROXY_LOGIN_REFUSED = 1344;  // %1: the proxy's host and port
inline constexpr int IDS_CLOSE_LOSES_DETAILS = 1345;
inline constexpr int IDS_CONNECTION_BROKEN = 1360;
inline constexpr int IDS_CONNECTION_TIMED_OUT = 1361;
// Desktop notifications
inline constexpr int IDS_NOTIFY_CUSTOMER_WAITING = 1400;  // %1 customer, %2 access code
inline constexpr int IDS_NOTIFY_SESSION_WAITING = 1401;   // %1 customer, %2 session name
inline constexpr int IDS_NOTIFY_UNNAMED_CUSTOMER = 1402;
inline constexpr int IDS_NOTIFY_MANY_WAITING = 1403;  // %1 how many
inline constexpr int IDS_NOTIFY_LAUNCH = 1404;
inline constexpr int IDS_NOTIFY_SHOW = 1405;
// Tray icon
inline constexpr int IDS_TRAY_NONE_WAITING = 1410;
inline constexpr int IDS_TRAY_ONE_WAITING = 1411;
inline constexpr int IDS_TRAY_SHOW = 1412;
inline constexpr int IDS_TRAY_NEW_SESSION = 1413;
inline constexpr int IDS_TRAY_QUIT = 1414;
// Console menus
inline constexpr int IDS_MENU_OPTIONS = 1420;
inline constexpr int IDS_MENU_HELP = 1421;
inline constexpr int IDS_MENU_NOTIFICATIONS = 1422;
inline constexpr int IDS_ABOUT_VERSION = 1423;  // %1: the version
// The delete confirmation's second line: %1 the customer, %2 the code or name
inline constexpr int IDS_DELETE_WHICH_CODE = 1424;
inline constexpr int IDS_DELETE_WHICH_SESSION = 1425;
// The waiting column
inline constexpr int IDS_COLUMN_WAITING = 1430;
inline constexpr int IDS_WAITED_UNDER_A_MINUTE = 1431;
inline constexpr int IDS_WAITED_MINUTES = 1432;        // %1: minutes
inline constexpr int IDS_WAITED_HOURS_MINUTES = 1433;  // %1: hours, %2: minutes (two digits)

// Dialog templates
inline constexpr int IDD_ABOUT = 1101;
inline constexpr int IDD_CONSOLE = 1103;
inline constexpr int IDD_SIGN_IN = 1108;
inline constexpr int IDD_CONNECT_PROGRESS = 1109;
inline constexpr int IDD_ACCESS_CODE = 1113;
inline constexpr int IDD_CREATE_SESSION = 1116;
inline constexpr int IDD_PROXY_LOGIN = 1117;

// Icons
inline constexpr int IDI_APP_SMALL = 1106;
inline constexpr int IDI_APP_LARGE = 1107;

// Sounds
inline constexpr int IDR_SOUND_ONLINE = 1114;
inline constexpr int IDR_SOUND_EXPIRED = 1115;
