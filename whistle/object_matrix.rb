# Vectors and matrices: Hashes with :x :y :z :w components, and row-major
# matrices whose Integer keys hold row vectors. The functions are natives
# that the boot adds to MatrixFunctions (Matrix.vec2, Matrix.mul ...); each
# class answers only + and *, so - and / meet Hash's refusal of arithmetic.
module MatrixFunctions
end

class Matrix
  extend MatrixFunctions
end

class Vec2 < Hash
end

class Vec3 < Hash
end

class Vec4 < Hash
end

class Mat2 < Hash
end

class Mat3 < Hash
end

class Mat4 < Hash
end

# One definition of the shared arithmetic, put on each class itself.
[Vec2, Vec3, Vec4, Mat2, Mat3, Mat4].each do |klass|
  klass.class_eval do
    def +(other)
      Matrix.add(self, other)
    end

    def *(other)
      Matrix.mul(self, other)
    end
  end
end
