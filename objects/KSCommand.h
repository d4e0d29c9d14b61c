// Jobs with one operation, Do: run by job processors and pipeline stages, and used as
// destructor and copy callbacks of in-memory frames.
#pragma once

#include "objects/KSObject.h"

namespace kestrel {

class Command0 : public virtual KSObject {
 public:
  virtual void Do() = 0;
  ~Command0() override = default;
};

template <class A>
class Command1 : public virtual KSObject {
 public:
  virtual void Do(A a) = 0;
  ~Command1() override = default;
};

template <class A, class B>
class Command2 : public virtual KSObject {
 public:
  virtual void Do(A a, B b) = 0;
  ~Command2() override = default;
};

}  // namespace kestrel
