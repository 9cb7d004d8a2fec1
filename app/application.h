#pragma once
// The application object as the program sets it up before its window: names, title and the
// error box. main() calls it, and so do tests that must see the application as it runs.
#include <QString>

// Sets the application's names and title and routes the error box to a message box.
void InitApplication();

// The application's title (its taskbar text).
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);
