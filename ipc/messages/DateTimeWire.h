#pragma once
// How the date-time values travel in pipe messages: a date-time is a record of two records, the date
// (year, month, day) and the time (hour, minute, second, fraction). All zero is the null value. The
// first date-time of a message therefore brings three class preambles; later ones bring none.

#include "common/DateTime.h"
#include "ipc/PipeArchive.h"

namespace PipeArchive {

template <>
struct RecordIO<Common::Date> {
  static void Save(OutArchive& ar, const Common::Date& date) { ar& date.year& date.month& date.day; }
  static void Load(InArchive& ar, Common::Date& date) { ar& date.year& date.month& date.day; }
};

template <>
struct RecordIO<Common::Time> {
  static void Save(OutArchive& ar, const Common::Time& time) { ar& time.hour& time.minute& time.second& time.fraction; }
  static void Load(InArchive& ar, Common::Time& time) { ar& time.hour& time.minute& time.second& time.fraction; }
};

template <>
struct RecordIO<Common::DateTime> {
  static void Save(OutArchive& ar, const Common::DateTime& value) { ar& value.date& value.time; }
  static void Load(InArchive& ar, Common::DateTime& value) { ar& value.date& value.time; }
};

}  // namespace PipeArchive
