// Jobs with one operation, Do: run by job processors and pipeline stages, and used as
// destructor and copy callbacks of in-memory frames; CommandR2 jobs also return a result.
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

// A job with a result: the capture recorder keeps a chain of these as X error handlers.
template <class R, class A, class B>
class CommandR2 : public virtual KSObject {
 public:
  virtual R Do(A a, B b) = 0;
  ~CommandR2() override = default;
};

// Combines two results of a chain: the chain's result is true when any link said so.
template <class R, class A, class B>
class Func2Or : public CommandR2<R, A, B> {
 public:
  R Do(A a, B b) override { return a || b; }
};

}  // namespace kestrel
