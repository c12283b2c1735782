/*
 * Describes a DeviceCombo to assistive technology as a combo box whose value is the shown text,
 * whose one child is the list view and whose actions open that list. Qt reaches it through the
 * factory function at the end, which answers for this one class name and returns null for others.
 * The value and the text interface read the combo afresh through one helper, so they cannot
 * disagree.
 */
#include "screens/settings/device_combo_accessible.h"

#include "screens/settings/device_combo.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <algorithm>

namespace {

// The shown text is also offered as read-only text, which is where a screen reader on
// the accessibility bus reads a drop-down's value.
class DeviceComboInterface : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit DeviceComboInterface(DeviceCombo* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast to the text base must come before the conversion to void*: the two bases sit at
        // different addresses, and the caller casts the pointer straight back to the text
        // interface.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return widget()->accessibleName();
        case QAccessible::Value:
            return _shown();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // Read-only text: no selection, the cursor at the start.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        // Offsets are clamped and a negative `end` means the end of the text. With "Headset", (2,
        // -1) gives "adset", (0, 99) gives the whole word, and (5, 3) gives an empty string
        // because `end` is raised to 5.
        const QString shown = _shown();
        start = std::clamp(start, 0, int(shown.size()));
        end = end < 0 ? int(shown.size()) : std::clamp(end, start, int(shown.size()));
        return shown.mid(start, end - start);
    }
    int characterCount() const override { return int(_shown().size()); }
    QRect characterRect(int) const override { return {}; }
    // Together with the empty rectangle above, this says that no character positions are offered.
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        // No attributes, over a range that spans the whole text: the caller learns that this one
        // answer holds for every character.
        return {};
    }

    // The list of devices, as the toolkit's combo box shows it.
    int childCount() const override { return 1; }
    // Must stay the inverse of indexOfChild(): index 0 is the list view, and other indexes give
    // null.
    QAccessibleInterface* child(int index) const override {
        const auto* combo = static_cast<const DeviceCombo*>(widget());
        return index == 0 ? QAccessible::queryAccessibleInterface(combo->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* combo = static_cast<const DeviceCombo*>(widget());
        // Compares the objects behind the interfaces, so the answer does not depend on which
        // interface pointer is passed in.
        return child && child->object() == combo->view() ? 0 : -1;
    }

    QStringList actionNames() const override {
        // Both names lead to the same call in doAction(). A further name listed here needs its own
        // branch there, or it falls through to the base class.
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        // With no devices showPopup() returns at once, so the action then has no effect.
        if (action == showMenuAction() || action == pressAction())
            static_cast<DeviceCombo*>(widget())->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // Follows the same rule as DeviceCombo::paintEvent(), placeholder below index 0 and item text
    // otherwise. The two must change together, or a screen reader would say something other than
    // what is drawn.
    QString _shown() const {
        const auto* combo = static_cast<const DeviceCombo*>(widget());
        return combo->currentIndex() < 0 ? combo->placeholderText() : combo->currentText();
    }
};

} // namespace

QAccessibleInterface* deviceComboAccessible(const QString& className, QObject* object) {
    // The name check is what makes the downcast valid. Qt's accessibility cache takes over the new
    // interface and deletes it later.
    if (className == QLatin1String(DeviceCombo::staticMetaObject.className()))
        return new DeviceComboInterface(static_cast<DeviceCombo*>(object));
    return nullptr;
}
