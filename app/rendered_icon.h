#pragma once
// The program's images, rendered from their SVG drawings to PNG at build time at every size a
// screen scale asks for (resources/CMakeLists.txt), so no SVG renderer is loaded to show them.
// Each size is read only when first painted.
#include <QIcon>

// A glyph: ":/icons/NAME_SIZE.png" for each size the build rendered (glyphIconSizes()).
QIcon renderedIcon(const QString& name);
// The program's own icon, for its window and tray: the installed icon theme's PNG files,
// ":/icons/quillomat_SIZE.png" (windowIconSizes()).
QIcon renderedWindowIcon();

// The sizes of each set, ascending.
const QList<int>& glyphIconSizes();
const QList<int>& windowIconSizes();

// Makes the application's style hand out its standard icons (a menu bar's close button, a
// message box's symbol) as icons read on first paint: reading Qt's own PNG images asks every
// image plugin installed, an SVG renderer among them, which a start shouldn't load for a
// button it never shows. Called by the window before it builds its menus; once per process.
void deferStandardIcons();
