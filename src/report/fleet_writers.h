#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "report/fleet.h"

namespace dlrate::report {

// Bits per second as Mbit/s with two decimals; "-" for none.
std::string mbpsText(const std::optional<uint64_t>& bps);
// A host's cell in a URL's row: the transfer's rate in Mbit/s, else what became of it ("error",
// "unfinished"), "-" where the host did not fetch the URL.
std::string urlCellText(const TransferReport* t);
// A URL row's URL as the tables show it, with "(#2)" after a URL's second fetch.
std::string urlShown(const UrlRow& row);

// A table of the hosts (each run's figures and its part of the overlap) with the fleet's total,
// the overlap, then one row per URL with each host's rate side by side.
void writeFleetTable(std::ostream& out, const Fleet& fleet);
// JSON Lines: one "host" record per host, one "fleet" record, one "url" record per URL row.
void writeFleetJsonLines(std::ostream& out, const Fleet& fleet);
// The host and fleet records as CSV rows, then a row per URL with a status and a rate column per
// host.
void writeFleetCsv(std::ostream& out, const Fleet& fleet);

// The page (html_page.cpp): the hosts with their figures and the overlap, each host's throughput
// on the common clock, the URLs' rates per host side by side, then each host's run as
// writeHtml shows it.
void writeFleetHtml(std::ostream& out, const Fleet& fleet);

} // namespace dlrate::report
