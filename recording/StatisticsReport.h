#pragma once

// The statistics as a recorder's "stats" command shows them: JSON for programs, a table for
// people. Both give every double in its shortest round-trip form, so nothing is lost on the way.

#include "Statistics.h"

#include <QByteArray>
#include <QString>

#include <span>

namespace Recording {

// {"series":[{"unit":"Hz","count":N,"mean":...,"stddev":...,"min":...,"max":...,"last":...,
//   "tau0_s":...,"gaps":K,"stability":[{"m":1,"tau_s":...,"n":...,"adev":...,"oadev":...,
//   "mdev":...},...]}]} with null for what the data are too short for. n counts the
// differences of the overlapping sum, the one an error bar oadev / sqrt(n) belongs to.
QByteArray statisticsJson(std::span<const SeriesStatistics> series);

QString statisticsTable(std::span<const SeriesStatistics> series);

} // namespace Recording
