/* SPDX-License-Identifier: MIT */
// Identifiers of the window's resources. The controls keep the designer
// names of the Qt window's form (MainForm.ui) in their identifiers.
#pragma once

#define IDI_FPCONSOLE 1
#define IDD_FORM1 100

// On the window.
#define IDC_PAGECONTROL1 1000
#define IDC_COMBOBOX1 1001  // port
#define IDC_BUTTON2 1002    // Подключить / Отключить
#define IDC_COMBOBOX3 1003  // speed
#define IDC_SHAPE1 1004     // the lamp
#define IDC_BUTTON1 1005    // Закрыть

// On the test page (TabSheet1): positions relative to the page.
#define IDC_FIRST_TEST_PAGE 1100
#define IDC_RICHEDIT1 1100  // the log
#define IDC_BUTTON3 1101    // Старт
#define IDC_BUTTON4 1102    // Стоп
#define IDC_CHECKBOX1 1103  // no fiscal receipts
#define IDC_COMBOBOX2 1104  // cycles
#define IDC_BUTTON5 1105    // Сохранить
#define IDC_BUTTON6 1106    // Очистить
#define IDC_EDIT1 1107      // pause
#define IDC_LABEL2 1108
#define IDC_LABEL1 1109
#define IDC_LAST_TEST_PAGE 1109

// On the About page (TabSheet6).
#define IDC_FIRST_ABOUT_PAGE 1200
#define IDC_MEMO1 1200
#define IDC_LAST_ABOUT_PAGE 1200

// On the exchange monitor page, made by the window itself (not in the
// template, which mirrors the form file).
#define IDC_FIRST_MONITOR_PAGE 1300
#define IDC_MONITOR_LIST 1300   // the lines, drawn by the window
#define IDC_MONITOR_HOLD 1301   // "held" note
#define IDC_MONITOR_CLEAR 1302  // Очистить
#define IDC_MONITOR_SAVE 1303   // Сохранить
#define IDC_LAST_MONITOR_PAGE 1303

#define IDT_MONITOR 1  // the timer that drains the monitor's queue
