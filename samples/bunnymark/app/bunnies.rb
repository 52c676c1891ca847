# The bunnies' update loop, plain Ruby on Hashes with Symbol keys, so that
# the benchmark can run the very same code in mruby alone as a baseline.
module Bunnies
  W = 26
  H = 37
  MAX_X = 1280 - W
  MAX_Y = 720 - H
  GRAVITY = 0.5

  # A small linear congruential generator: the same numbers in every run and
  # in every interpreter, with no Random class needed.
  @seed = 12_345

  def self.rand_unit
    @seed = (@seed * 1_103_515_245 + 12_345) % 2_147_483_648
    @seed / 2_147_483_648.0
  end

  def self.spawn(list, count)
    count.times do
      list << { x: 0.0, y: MAX_Y.to_f, w: W, h: H, path: 'sprites/bunny.png',
                dx: rand_unit * 8 + 1, dy: rand_unit * -5 }
    end
    list
  end

  # One step of every bunny: velocity, gravity and bounces off the edges.
  def self.move(list)
    i = 0
    n = list.length
    while i < n
      b = list[i]
      x = b[:x] + b[:dx]
      y = b[:y] + b[:dy]
      dy = b[:dy] - GRAVITY
      if x > MAX_X
        b[:dx] = -b[:dx]
        x = MAX_X
      elsif x < 0
        b[:dx] = -b[:dx]
        x = 0
      end
      if y < 0
        dy = -dy * 0.85
        y = 0
        dy += rand_unit * 6 if rand_unit > 0.5
      elsif y > MAX_Y
        dy = 0
        y = MAX_Y
      end
      b[:x] = x
      b[:y] = y
      b[:dy] = dy
      i += 1
    end
    list
  end
end
