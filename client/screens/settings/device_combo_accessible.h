#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// What a screen reader reads of a device drop-down: its name says what it is for
// ("Микрофон"), its value is the chosen device (or the hint). The toolkit's own combo box
// on Linux gives the chosen item as the name, so the purpose is lost once one is chosen.
// A factory for QAccessible::installFactory.
QAccessibleInterface* deviceComboAccessible(const QString& className, QObject* object);
