#pragma once

#include <string>
#include <utility>

namespace qv::test {

// A multipart body laid out byte for byte as the station writes it: no preamble, no epilogue,
// nothing quoted or escaped, a content-type line only in file parts.
class StationBody {
 public:
  explicit StationBody(std::string boundary = "Boundary-6F1C2A4E-9B3D-4C5E-8F70-1A2B3C4D5E6F")
      : boundary_(std::move(boundary)) {}

  StationBody& field(const std::string& name, const std::string& value) {
    bytes_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return *this;
  }
  StationBody& file(const std::string& name, const std::string& filename, const std::string& type,
                    const std::string& data) {
    bytes_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
              "\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n";
    return *this;
  }
  std::string finish() const { return bytes_ + "--" + boundary_ + "--\r\n"; }
  std::string contentType() const { return "multipart/form-data; boundary=" + boundary_; }

 private:
  std::string boundary_;
  std::string bytes_;
};

}  // namespace qv::test
