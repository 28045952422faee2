// What a step that can fail returns: the value it learned, or the failure that stopped
// it (CFailure.h), never both.
#pragma once

#include <utility>
#include <variant>

#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

template <typename T>
class CResult {
 public:
  CResult(T inValue) : m_Value(std::in_place_index<0>, std::move(inValue)) {}
  CResult(CFailure inFailure) : m_Value(std::in_place_index<1>, std::move(inFailure)) {}

  explicit operator bool() const { return m_Value.index() == 0; }
  T& operator*() { return std::get<0>(m_Value); }
  const T& operator*() const { return std::get<0>(m_Value); }
  T* operator->() { return &std::get<0>(m_Value); }
  const T* operator->() const { return &std::get<0>(m_Value); }
  // Only for a result that holds no value.
  const CFailure& failure() const { return std::get<1>(m_Value); }

 private:
  std::variant<T, CFailure> m_Value;
};

}  // namespace veltomark_pkl
