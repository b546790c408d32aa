// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/destination.hpp"

#include "exporter/options.hpp"
#include "platform/standard_streams.hpp"

namespace exporter {

// For the standard stream file_ stays empty, and that is how write and commit tell the two kinds
// of output apart.
base::Result<Destination> Destination::open(const std::string& path) {
    Destination d;
    if (path == k_standard_stream) return d;
    auto created = platform::OutputFile::create(path);
    if (!created) return created.error();
    d.file_.emplace(std::move(created.value()));
    return d;
}

void Destination::write(const void* data, std::size_t n) {
    if (file_) {
        file_->write(data, n);
    } else if (failure_) {
        // Holds the status of the latest write; once it tests false, later data is skipped and
        // that status stays for commit to return.
        failure_ = platform::write_standard_output(data, n);
    }
}

base::Status Destination::commit() { return file_ ? file_->commit() : failure_; }

// The same path value stands for output here and for input in shown_input, hence two functions.
std::string shown_output(const std::string& path) {
    return path == k_standard_stream ? platform::k_standard_output_name : path;
}

std::string shown_input(const std::string& path) {
    return path == k_standard_stream ? platform::k_standard_input_name : path;
}

}  // namespace exporter
