// Vectors and matrices on plain Hashes: Vec2, Vec3, Vec4 (keys :x :y :z :w)
// and Mat2, Mat3, Mat4 (row-major, Integer keys of row vectors), with the
// functions of MatrixFunctions (reached as Matrix.vec2, Matrix.mul ...)
// done natively in single precision.
#pragma once

#include <mruby.h>

// Defines on MatrixFunctions, each as a module method and as an instance
// method: the constructors vec2, vec3, vec4, mat2, mat3, mat4 (values kept
// as given; a wrong count raises ArgumentError "~vec2~ must be given 2
// arguments." and the like), the folds mul and add, dot, cross, distance,
// normalize, normalize!, determinant, inverse (Mat2 only; ArgumentError for
// Mat3 and Mat4) and transpose. Computed values are Floats holding single
// precision; unsupported combinations give nil. A component that is not an
// Integer or Float reads as 0, and so does every entry of a row, or of a
// transpose argument, that is not a Hash. Objects are made with `new` on
// their class; a `new` that answers something other than a Hash raises
// TypeError.
// Looks up the six classes and the module by name and re-interns the keys,
// so the natives serve the VM booted last: call once per VM boot, after the
// engine's image ran, with one VM open at a time. Runs no Ruby; raises
// (longjmp) NameError or TypeError when a class or the module is missing.
void ffi_init_matrix(mrb_state *mrb);
