// The interface layers (theme, localisation, toolkit, screens) join this library as
// they are built; until then it carries only the widgets the window needs.
#include <QWidget>
