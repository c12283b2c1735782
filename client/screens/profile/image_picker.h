#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

class QWidget;

// Asks the user for one picture file: its path, or empty when nothing was picked.
using ImagePicker = std::function<QCoro::Task<QString>(QWidget* parent)>;

// The desktop open-file dialog for pictures, modal over `parent`'s window.
QCoro::Task<QString> pickImageFile(QWidget* parent);
