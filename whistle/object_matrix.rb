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
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

class Vec3 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

class Vec4 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

class Mat2 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

class Mat3 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

class Mat4 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end
