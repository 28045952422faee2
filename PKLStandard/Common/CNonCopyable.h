// Base class for types whose objects must be neither copied nor assigned.
#pragma once

namespace veltomark_pkl {

class CNonCopyable {
 protected:
  CNonCopyable() = default;
  ~CNonCopyable() = default;

 public:
  CNonCopyable(const CNonCopyable&) = delete;
  CNonCopyable& operator=(const CNonCopyable&) = delete;
};

}  // namespace veltomark_pkl
