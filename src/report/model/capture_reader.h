#pragma once

#include <memory>
#include <string_view>

#include "report/model/run_report.h"

namespace dlrate::report {

// Reads a run's captured standard output line by line into a run, through the line forms of
// src/lines.
class CaptureReader {
public:
    explicit CaptureReader(RunReport& run);
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // One line without its line feed; false when it is not dlrate's, or its figures make no sense.
    bool take(std::string_view line);
    // Hands the transfers to the run, by index.
    void finish();

private:
    struct Visitor;
    std::unique_ptr<Visitor> visit_;
};

} // namespace dlrate::report
