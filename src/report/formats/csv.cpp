#include "report/formats/csv.h"

#include "report/formats/records.h"

namespace dlrate::report {

void writeCsv(std::ostream& out, const std::vector<RunReport>& runs) {
    // Every field of either record, transfers' first.
    RunReport run;
    auto columns = csvColumns({transferFields(run, TransferReport{}), runFields(run)});
    out << csvHeader(columns);
    for (const auto& run : runs) {
        for (const auto& t : run.transfers) out << csvRow(columns, transferFields(run, t));
        out << csvRow(columns, runFields(run));
    }
}

void writeCsv(std::ostream& out, const Fleet& fleet) {
    // The host record's columns, the fleet record's that it lacks, then the URL rows' own.
    HostFigures none;
    RunReport noRun;
    none.run = &noRun;
    UrlRow noUrl{"", 1, std::vector<const TransferReport*>(fleet.hosts.size(), nullptr)};
    auto columns =
        csvColumns({hostFields(none, fleet), fleetFields(fleet), urlFields(noUrl, fleet)});
    out << csvHeader(columns);
    for (const auto& h : fleet.hosts) out << csvRow(columns, hostFields(h, fleet));
    out << csvRow(columns, fleetFields(fleet));
    for (const auto& row : fleet.urls) out << csvRow(columns, urlFields(row, fleet));
}

} // namespace dlrate::report
