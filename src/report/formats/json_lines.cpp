/*
 * Streams records straight to the output, a line at a time: a run's transfers come before the run
 * itself, and a fleet's hosts before its totals and URLs.
 */
#include "report/formats/json_lines.h"

#include "report/formats/records.h"

namespace dlrate::report {

void writeJsonLines(std::ostream& out, const std::vector<RunReport>& runs) {
    for (const auto& run : runs) {
        for (const auto& t : run.transfers) {
            Json record = object(transferFields(run, t));
            // Set before the loop, so a transfer without progress points still carries an empty
            // array.
            record["progress"] = Json::array();
            for (const auto& [second, bytes] : t.progress)
                record["progress"].push_back({second, jsonCount(bytes)});
            out << jsonLine(record);
        }
        out << jsonLine(object(runFields(run)));
    }
}

void writeJsonLines(std::ostream& out, const Fleet& fleet) {
    for (const auto& h : fleet.hosts) out << jsonLine(object(hostFields(h, fleet)));
    out << jsonLine(object(fleetFields(fleet)));
    for (const auto& row : fleet.urls) out << jsonLine(urlRecord(row, fleet));
}

} // namespace dlrate::report
