// Writers of a rendered report's bands into office formats: each band one
// row, its texts the cells. Texts that read as numbers ("450.50", "-3") are
// written as numbers in the spreadsheets.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

using TBandRows = QVector<QStringList>;

// True with the number when the whole text is a decimal number.
bool ReadNumber(const QString& text, double* number);

bool WriteXlsx(const TBandRows& rows, const QString& path, QString* error);
bool WriteOds(const TBandRows& rows, const QString& path, QString* error);
bool WriteOdt(const TBandRows& rows, const QString& path, QString* error);
bool WriteRtf(const TBandRows& rows, const QString& path, QString* error);
