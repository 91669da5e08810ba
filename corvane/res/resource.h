// Numbers of Corvane's resources and of the controls in its dialog templates.
#pragma once

// Dialog templates.
#define IDD_CORVANE_DIALOG 102     // the panel: pop-up, no controls, hidden at creation
#define IDD_SETTINGS 132           // COM port and shortcut
#define IDD_PREVIEW_TEMPLATE 136   // extension template of the open-file dialog
#define IDD_SEND_PROGRESS 137      // picture transfer progress
#define IDD_POWER_OFF 138          // "Power OFF?" question

// Strings.
#define IDS_ZOOM_100 101           // "100 %"
#define IDS_ZOOM_200 102           // "200 %"
#define IDS_ZOOM_300 103           // "300 %"
#define IDS_SHORTCUT_OFF 110       // "OFF"
#define IDS_SHORTCUT_F2 111        // "F2"
#define IDS_SHORTCUT_CTRL_W 112    // "Ctrl+W"
#define IDS_SHORTCUT_CTRL_SPACE 113  // "Ctrl+SPACE"
#define IDS_IMAGE_FILTER 114       // the open-file dialog's filter
#define IDS_APP_TITLE 115          // "Corvane": mutex name and panel title
#define IDS_COMM_ERROR 116         // communication error (Retry/Cancel)
#define IDS_SHORTCUT_CTRL_ALT 142  // "Ctrl+Alt"
#define IDS_SHORTCUT_ALT_INSERT 143  // "Alt+Insert"
#define IDS_NOT_SUPPORTED 144      // function not supported (OK)

// Tray menu and its commands.
#define IDR_TRAY_MENU 134
#define ID_TRAY_DISPLAY 32771      // "&Display Tessaro"
#define ID_TRAY_EXIT 32772         // "E&xit"

// Icon.
#define IDI_CORVANE 128

// Bitmaps (8 bits per pixel, 256-colour table).
#define IDB_IMAGE_PAGE_FILE 129    // image page, send button enabled (199 x 129)
#define IDB_STRIP 130              // button strip (199 x 32); its colours are the panel's palette
#define IDB_ADJUST_PAGE 131        // adjustment page (199 x 129)
#define IDB_IMAGE_PAGE 139         // image page, send button disabled (199 x 129)
#define IDB_GREY_BRIGHTNESS 144    // greyed adjustment groups, each the size of its group
#define IDB_GREY_HKEYSTONE 145
#define IDB_GREY_VOLUME 146
#define IDB_GREY_VKEYSTONE 147
#define IDB_GREY_CONTRAST 148
#define IDB_GREY_SHARPNESS 149
#define IDB_IMAGE_PAGE_OFF 155     // image page, every control disabled (199 x 129)

// Controls.
#define IDC_PORT_LIST 1002         // settings: COM port drop-down list
#define IDC_SHORTCUT_LIST 1003     // settings: shortcut drop-down list
#define IDC_PREVIEW 1005           // open-file dialog: preview area
#define IDC_FILE_NAME 1006         // progress dialog: file name (hidden; painted by the dialog)
#define IDC_PROGRESS 1007          // progress dialog: progress bar
#define IDC_POWER_ICON 1010        // power-off question: icon
#define IDC_STC32 1119             // open-file dialog: where the standard controls go
