#pragma once

#include <QCoroTask>

class QDialog;

// Waits until `dialog` finishes and gives its result code. A dialog destroyed before it
// finished (its window went away) counts as rejected, so the waiter always resumes.
QCoro::Task<int> waitForDialog(QDialog* dialog);
