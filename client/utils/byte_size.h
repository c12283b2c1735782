#pragma once

#include <QString>

// A byte count as a Russian reader expects it: "512 Б", "1,5 КБ", "12,3 МБ", "1,1 ГБ"
// (binary multiples, one decimal with a comma).
QString formatByteSize(qint64 bytes);
