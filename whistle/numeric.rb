# Numbers in game terms: ticks and seconds, animation frames, angles and
# direction vectors, random values, easing from a start tick, places on
# the layout and the screen edges. Simulation thread only; tick counts
# come from Kernel.tick_count and Kernel.global_tick_count, random values
# from Kernel.rand.

# The help texts of Numeric (Numeric.docs), in this order.
module NumericDocs
  def docs_method_sort_order
    %i[docs_class docs_frame_index docs_elapsed_time docs_elapsed? docs_to_sf docs_to_si docs_new?]
  end

  def docs_class
    <<~'DOCS'
      * Numeric
      Numbers count ticks in games: a tick number remembered in ~args.state~ tells how long ago
      something happened, which animation frame to show and when a timer runs out.
      #+begin_src ruby
        def tick args
          args.state.started_at ||= Kernel.tick_count
          args.outputs.labels << { x: 10, y: 710, text: "#{args.state.started_at.elapsed_time} ticks" }
        end
      #+end_src
    DOCS
  end

  def docs_frame_index
    <<~'DOCS'
      * ~frame_index~
      The animation frame to show: the receiver is the tick the animation started, then the number of
      frames, how many ticks each is held and whether it repeats; nil once a non-repeating animation
      is over.
      #+begin_src ruby
        def tick args
          i = 0.frame_index(count: 6, hold_for: 4, repeat: true)
          args.outputs.sprites << { x: 100, y: 100, w: 32, h: 32, path: "sprites/walk_#{i}.png" }
        end
      #+end_src
    DOCS
  end

  def docs_elapsed_time
    <<~'DOCS'
      * ~elapsed_time~
      The ticks since the receiver (a tick number) up to now, or up to the tick given.
      #+begin_src ruby
        10.elapsed_time(70)   # => 60
      #+end_src
    DOCS
  end

  def docs_elapsed?
    <<~'DOCS'
      * ~elapsed?~
      True once more than the given number of ticks have passed since the receiver.
      #+begin_src ruby
        def tick args
          args.state.shield_at ||= Kernel.tick_count
          args.state.shield = !args.state.shield_at.elapsed?(5.seconds)
        end
      #+end_src
    DOCS
  end

  def docs_to_sf
    <<~'DOCS'
      * ~to_sf~
      A number as a short text: Floats with two decimal places (or as many as asked for).
      #+begin_src ruby
        3.14159.to_sf                     # => "3.14"
        3.14159.to_sf(decimal_places: 3)  # => "3.142"
      #+end_src
    DOCS
  end

  def docs_to_si
    <<~'DOCS'
      * ~to_si~
      A whole number with its thousands separated by underscores, as Ruby writes them.
      #+begin_src ruby
        1234567.to_si   # => "1_234_567"
      #+end_src
    DOCS
  end

  def docs_new?
    <<~'DOCS'
      * ~new?~
      True in the very tick the receiver names.
      #+begin_src ruby
        def tick args
          args.state.spawned_at ||= Kernel.tick_count
          puts "spawned" if args.state.spawned_at.new?(Kernel.tick_count)
        end
      #+end_src
    DOCS
  end
end

class Numeric
  include NumericDeprecated
  extend NumericDocs
  extend Docs if Object.const_defined?(:Docs)

  RAND_USAGE = "** Usage:\n" \
               "- Numeric.rand              # a Float from 0 up to (not including) 1\n" \
               "- Numeric.rand(10)          # an Integer from 0 to 9\n" \
               "- Numeric.rand(1..10)       # an Integer from 1 to 10\n" \
               "- Numeric.rand(-10..10)     # an Integer from -10 to 10\n" \
               "- Numeric.rand(1.0..10.0)   # a Float from 1.0 to 10.0\n" \
               "- Numeric.rand(-1.0..1.0)   # a Float from -1.0 to 1.0\n"

  VECTOR_DEPRECATED = "* WARNGING: ~Numeric#vector~ is deprecated. Use ~Numeric#to_vector~.\n" \
                      "~Numeric#to_vector~ answers a ~Hash~ with ~x~ and ~y~ in place of an ~Array~.\n" \
                      "For the ~Array~, write ~[angle.vector_x, angle.vector_y]~."

  # Ticks and time -----------------------------------------------------------

  def seconds
    self * 60
  end

  def half
    self / 2.0
  end

  def third
    self / 3.0
  end

  def quarter
    self / 4.0
  end

  def to_byte
    clamp(0, 255).to_i
  end

  # Either bound may be nil (no bound on that side).
  def clamp(min, max = nil)
    return min if min && self < min
    return max if max && self > max

    self
  end

  def clamp_wrap(min, max)
    min, max = max, min if min > max
    min + (self - min) % (max - min + 1)
  end

  def elapsed_time(tick_count_override = nil)
    (tick_count_override || Kernel.tick_count) - self
  end

  def elapsed_time_percent(duration)
    elapsed_time.percentage_of(duration)
  end

  def new?(tick_count_override)
    elapsed_time(tick_count_override) == 0
  end

  def elapsed?(offset = 0, tick_count_override = Kernel.tick_count)
    self + offset < tick_count_override
  end

  # The receiver is the start tick: either (frame_count, hold_for, repeat,
  # tick_count_override) or one Hash of the keyword form's names.
  def frame_index(*opts)
    first = opts[0]
    if first.is_a?(Hash)
      frame_count = first[:frame_count] || first[:count]
      hold_for = first[:hold_for]
      repeat = first[:repeat]
      tick_count_override = first[:tick_count] || first[:tick_count_override]
      repeat_index = first[:repeat_index]
    else
      frame_count, hold_for, repeat, tick_count_override = opts
      repeat_index = nil
    end
    Numeric.__raise_missing_frame_count__(:frame_index) unless frame_count

    Numeric.__frame_index__(self, frame_count, hold_for || 1, repeat, repeat_index || 0,
                            tick_count_override || Kernel.tick_count)
  end

  # Small numbers and arithmetic by name ------------------------------------

  def zero?
    self == 0
  end

  def zero
    0
  end

  def one
    1
  end

  def two
    2
  end

  def five
    5
  end

  def ten
    10
  end

  def shift_right(i)
    self + i
  end

  def shift_up(i)
    self + i
  rescue Exception => e
    __numeric_reraise__(e, :shift_up, i)
  end

  def shift_left(i)
    self + i * -1
  rescue Exception => e
    __numeric_reraise__(e, :shift_left, i)
  end

  def shift_down(i)
    self + i * -1
  rescue Exception => e
    __numeric_reraise__(e, :shift_down, i)
  end

  def mod(n)
    self % n
  end

  alias remainder_of_divide mod

  def mod_zero?(*ns)
    ns.any? { |n| self % n == 0 }
  end

  def zmod?(n)
    self % n == 0
  end

  def multiply(n)
    self * n
  end

  def mult(n)
    self * n
  end

  def fmult(n)
    self * n.to_f
  end

  def imult(n)
    (self * n).to_i
  end

  def fdiv(n)
    self / n.to_f
  end

  def idiv(n)
    (self / n.to_f).floor
  end

  def subtract(i)
    self - i
  end

  def minus(i)
    self - i
  end

  def add(i)
    self + i
  end

  def plus(i)
    self + i
  end

  def towards(target, magnitude)
    return self if self == target
    return target if (self - target).abs < magnitude
    return self + magnitude if target > self

    self - magnitude
  end

  def lerp(to, step, tolerance: 0)
    return to if (to - self).abs < tolerance

    self + step * (to - self)
  end

  # `/` between Integers gives a Float in this interpreter.
  def remap(r1_begin, r1_end, r2_begin, r2_end)
    r2_begin + (r2_end - r2_begin) * ((self - r1_begin) / (r1_end - r1_begin))
  end

  def percentage_of(n)
    (self / n.to_f).clamp(0, 1)
  end

  def cap(i)
    return i if self > i

    self
  end

  def cap_min_max(min, max)
    return min if self < min
    return max if self > max

    self
  end

  def lesser(other)
    other < self ? other : self
  end

  def greater(other)
    other > self ? other : self
  end

  def mid?(l, r)
    between?(l, r) || between?(r, l)
  end

  def serialize
    self
  end

  # Counting -----------------------------------------------------------------

  def numbers
    (0..self).to_a
  end

  def combinations(other_int)
    numbers.product(other_int.numbers)
  end

  def each
    return to_enum(:each) unless block_given?

    n = to_i
    i = 0
    while i < n
      yield i
      i += 1
    end
    self
  end

  def each_with_index
    return to_enum(:each_with_index) unless block_given?

    n = to_i
    i = 0
    while i < n
      yield i, i
      i += 1
    end
    self
  end

  def times_with_index(&block)
    return to_enum(:times_with_index) unless block

    each_with_index(&block)
  end

  def map
    return to_enum(:map) unless block_given?

    n = to_i
    out = []
    i = 0
    while i < n
      out << yield(i)
      i += 1
    end
    out
  end

  def map_with_index
    return to_enum(:map_with_index) unless block_given?

    n = to_i
    out = []
    i = 0
    while i < n
      out << yield(i, i)
      i += 1
    end
    out
  end

  def flat_map
    return to_enum(:map) unless block_given?

    n = to_i
    out = []
    i = 0
    while i < n
      r = yield(i)
      r.is_a?(Array) ? out.concat(r) : out << r
      i += 1
    end
    out
  end

  def map_with_ys(ys)
    out = []
    x = 0
    while x < self
      y = 0
      while y < ys
        out << yield(x, y)
        y += 1
      end
      x += 1
    end
    out
  rescue Exception => e
    __numeric_reraise__(e, :map_with_ys, ys)
  end

  # Random values ------------------------------------------------------------

  def rand_sign
    Kernel.rand > 0.5 ? -1 : 1
  end

  def rand_ratio
    self * Kernel.rand
  end

  def randomize(*definitions)
    case Numeric.__random_kind__(definitions)
    when :ratio then Kernel.rand * self
    when :int then Kernel.rand(self)
    when :sign then rand_sign * self
    when :ratio_sign then rand_sign * Kernel.rand * self
    when :int_sign then Kernel.rand(self) * rand_sign
    else self
    end
  end

  # Easing from the receiver as the start tick ------------------------------

  def ease(duration, *definitions)
    ease_extended(Kernel.tick_count, duration,
                  FWX::Easing.initial_value(*definitions), FWX::Easing.final_value(*definitions),
                  *definitions)
  end

  def global_ease(duration, *definitions)
    ease_extended(Kernel.global_tick_count, duration,
                  FWX::Easing.initial_value(*definitions), FWX::Easing.final_value(*definitions),
                  *definitions)
  end

  def ease_extended(tick_count_override, duration, default_before, default_after, *definitions)
    FWX::Easing.ease_extended(self, tick_count_override, self + duration, default_before, default_after,
                              *definitions)
  end

  def ease_spline(duration, spline)
    ease_spline_extended(Kernel.tick_count, duration, spline)
  end

  def global_ease_spline(duration, spline)
    ease_spline_extended(Kernel.global_tick_count, duration, spline)
  end

  def ease_spline_extended(tick_count_override, duration, spline)
    FWX::Easing.ease_spline_extended(self, tick_count_override, self + duration, spline)
  end

  # Angles and vectors -------------------------------------------------------

  def to_radians
    self * Math::PI.fdiv(180)
  end

  def to_degrees
    self / Math::PI.fdiv(180)
  end

  alias to_radians_from_degrees to_radians
  alias to_r to_radians
  alias to_degrees_from_radians to_degrees
  alias to_d to_degrees

  def vector_x(max_value = 1)
    max_value * Math.cos(to_radians)
  end

  def vector_y(max_value = 1)
    max_value * Math.sin(to_radians)
  end

  alias vector_x_d vector_x
  alias x_vector vector_x
  alias vector_y_d vector_y
  alias y_vector vector_y

  def to_vector(max_value = 1)
    { x: vector_x(max_value), y: vector_y(max_value) }
  end

  alias to_vector_d to_vector

  def vector_x_r(max_value = 1)
    max_value * Math.cos(self)
  end

  def vector_y_r(max_value = 1)
    max_value * Math.sin(self)
  end

  def to_vector_r(max_value = 1)
    { x: vector_x_r(max_value), y: vector_y_r(max_value) }
  end

  def vector(max_value = 1)
    log_once(:consider_to_vector!, VECTOR_DEPRECATED)
    [vector_x(max_value), vector_y(max_value)]
  end

  def to_square(x, y, anchor_x = 0.5, anchor_y = nil)
    FWX::Geometry.to_square(self, x, y, anchor_x, anchor_y)
  end

  # The layout and the screen edges ------------------------------------------

  def to_layout_row(opts = {})
    $layout.rect(row: self, col: opts.col || 0, w: opts.w || 0, h: opts.h || 0).y
  end

  def to_layout_col(opts = {})
    $layout.rect(row: 0, col: self, w: opts.w || 0, h: opts.h || 0).x
  end

  def to_layout_w
    $layout.rect(row: 0, col: 0, w: self, h: 1).w
  end

  def to_layout_h
    $layout.rect(row: 0, col: 0, w: 1, h: self).h
  end

  def to_layout_row_from_bottom(opts = {})
    ($layout.row_max_index - self).to_layout_row(opts)
  end

  def to_layout_col_from_right(opts = {})
    ($layout.col_max_index - self).to_layout_col(opts)
  end

  def from_top
    Numeric.from_top(self)
  end

  def from_right
    Numeric.from_right(self)
  end

  def from_left
    Numeric.from_left(self)
  end

  def from_bottom
    Numeric.from_bottom(self)
  end

  # Errors -------------------------------------------------------------------

  def __raise_arithmetic_exception__(other, m, e)
    text = "* ERROR:\n" \
           "Attempted to invoke :#{m} on #{self} with the right hand argument of:\n" \
           "\n" \
           "#{other}\n" \
           "\n" \
           "The object above is not a Numeric.\n" \
           "\n" \
           "#{e}"
    raise(e.is_a?(Exception) ? e.class : RuntimeError, text)
  end

  # raise_immediately comes with the Object extensions; until they load
  # the exception goes on as it is.
  def __numeric_reraise__(e, name, *args)
    raise e unless respond_to?(:raise_immediately, true)

    raise_immediately(e, name, *args)
  end

  class << self
    # Animation frames -------------------------------------------------------

    def frame_index_no_repeat(start_at: 0, count: nil, frame_count: nil, hold_for: 1,
                              tick_count_override: Kernel.tick_count, tick_count: nil, **_ignored)
      frame_count ||= count
      __raise_missing_frame_count__(:frame_index_no_repeat) unless frame_count

      __frame_index_no_repeat__(start_at, frame_count, hold_for || 1, tick_count || tick_count_override)
    end

    # After the first run a repeating animation cycles through frames
    # repeat_index .. frame_count - 1 only.
    def frame_index(start_at: 0, count: nil, frame_count: nil, hold_for: 1, repeat: false, repeat_index: 0,
                    tick_count: nil, tick_count_override: Kernel.tick_count, **_ignored)
      frame_count ||= count
      __raise_missing_frame_count__(:frame_index) unless frame_count

      __frame_index__(start_at, frame_count, hold_for || 1, repeat, repeat_index || 0,
                      tick_count || tick_count_override)
    end

    # The two above without keywords, for the per-sprite path: every
    # argument given, frame_count not nil.
    def __frame_index_no_repeat__(start_at, frame_count, hold_for, tick)
      return nil if tick < start_at
      # The animation is over.
      return nil if start_at + hold_for * frame_count <= tick

      (tick - start_at).idiv(hold_for) % frame_count
    end

    def __frame_index__(start_at, frame_count, hold_for, repeat, repeat_index, tick)
      return nil if tick < start_at

      length = hold_for * frame_count
      elapsed = tick - start_at
      return __frame_index_no_repeat__(start_at, frame_count, hold_for, tick) if !repeat || elapsed < length

      r = elapsed - length
      n = frame_count - repeat_index
      rl = hold_for * n
      __frame_index_no_repeat__(r.idiv(rl) * rl, n, hold_for, r) + repeat_index
    end

    def frame(start_at: 0, count: nil, frame_count: nil, hold_for: 1, repeat: false, repeat_index: 0,
              tick_count: nil, tick_count_override: Kernel.tick_count, metadata: nil)
      index = frame_index(start_at: start_at, count: count, frame_count: frame_count, hold_for: hold_for,
                          repeat: repeat, repeat_index: repeat_index, tick_count: tick_count,
                          tick_count_override: tick_count_override)
      frame_count ||= count
      hold_for ||= 1
      tick = tick_count || tick_count_override
      duration = hold_for * frame_count
      elapsed_time = tick - start_at
      frame_elapsed_time = index ? elapsed_time % duration - index * hold_for : nil
      if start_at > tick
        frames_left = frame_count
        started = false
        completed = false
      elsif index.nil?
        frames_left = 0
        started = true
        completed = true
      else
        frames_left = frame_count - index
        started = true
        completed = false
      end
      { frame_index: index, frame_count: frame_count, frames_left: frames_left, started: started,
        completed: completed, elapsed_time: elapsed_time, frame_elapsed_time: frame_elapsed_time,
        duration: duration, metadata: metadata }
    end

    # Random values ----------------------------------------------------------

    # Integer ranges include both ends; a range with a Float end gives a Float.
    def rand(arg = nil)
      return Kernel.rand if arg.nil?
      return Kernel.rand(arg) if arg.is_a?(Integer)
      return Kernel.rand * arg if arg.is_a?(Float)

      __raise_rand_usage__(arg) unless arg.is_a?(Range)
      min = arg.begin
      max = arg.end
      __raise_rand_usage__(arg) unless min.is_a?(Numeric) && max.is_a?(Numeric)
      if min.is_a?(Float) || max.is_a?(Float)
        return nil if min > max || (arg.exclude_end? && min == max)

        return min + Kernel.rand * (max - min)
      end
      max -= 1 if arg.exclude_end?
      return nil if min > max

      min + Kernel.rand(max + 1 - min)
    end

    # Which row of the typed random table a definition list selects:
    # :float means :ratio, and a pair matches in either order.
    def __random_kind__(definitions)
      if definitions.length == 1
        d = definitions[0]
        return :ratio if d == :ratio || d == :float
        return :int if d == :int
        return :sign if d == :sign

        return :other
      end
      return :other if definitions.length < 2

      a = definitions[0]
      b = definitions[1]
      a = :ratio if a == :float
      b = :ratio if b == :float
      return :ratio_sign if (a == :ratio && b == :sign) || (a == :sign && b == :ratio)
      return :int_sign if (a == :int && b == :sign) || (a == :sign && b == :int)

      :other
    end

    def clamp(n, min, max)
      n.clamp(min, max)
    end

    # The screen edges -------------------------------------------------------

    # Before the runtime exists the edges are those of the 1280x720 canvas.
    def from_top(n)
      return 720 - n unless $fwx

      $fwx.args.grid.top - n
    end

    def from_right(n)
      return 1280 - n unless $fwx

      $fwx.args.grid.right - n
    end

    def from_left(n)
      return n unless $fwx

      $fwx.args.grid.left + n
    end

    def from_bottom(n)
      return n unless $fwx

      $fwx.args.grid.bottom + n
    end

    def __raise_missing_frame_count__(name)
      call = "Numeric.#{name}"
      raise "* ERROR:\n" \
            "Numeric::#{name} must be given either ~count~ or ~frame_count~.\n" \
            "\n" \
            "#+begin_src\n" \
            "  #{call} start_at: 0, count: 5, hold_for: 5\n" \
            "  # or\n" \
            "  #{call} start_at: 0, frame_count: 5, hold_for: 5\n" \
            "#+end_src\n"
    end

    def __raise_rand_usage__(arg)
      raise "* ERROR: Numeric::rand does not support the argument type: #{arg.class}.\n" \
            "#{RAND_USAGE}"
    end
  end
end

# Integer is also reached as Fixnum.
class Integer
  def even?
    self % 2 == 0
  end

  def odd?
    !even?
  end

  def sign
    return 1 if self > 0
    return -1 if self < 0

    0
  end

  def pos?
    sign > 0
  end

  def neg?
    sign < 0
  end

  def cos
    Math.cos(to_radians)
  end

  def sin
    Math.sin(to_radians)
  end

  def tan
    Math.tan(to_radians)
  end

  alias cos_d cos
  alias sin_d sin
  alias tan_d tan

  def cos_r
    Math.cos(self)
  end

  def sin_r
    Math.sin(self)
  end

  def tan_r
    Math.tan(self)
  end

  # Digits in groups of three from the right: 1234567 gives "1_234_567".
  def to_si
    n = to_i
    digits = n.abs.to_s
    head = digits.length % 3
    head = 3 if head == 0
    text = digits[0, head]
    i = head
    while i < digits.length
      text << '_' << digits[i, 3]
      i += 3
    end
    n < 0 ? "-#{text}" : text
  end

  # No arguments: an Integer has no decimal places to format.
  def to_sf
    to_s
  end

  def ifloor(int)
    idiv(int.to_i) * int.to_i
  end

  def round(*_args)
    self
  end

  def nan?
    false
  end

  def center(other)
    (self - other).abs.fdiv(2)
  end

  # Typed random (Numeric.__random_kind__).
  def rand(*definitions)
    case Numeric.__random_kind__(definitions)
    when :ratio then Numeric.rand * to_f
    when :int then Numeric.rand(self)
    when :sign then rand_sign * self
    when :ratio_sign then Numeric.rand(-to_f..self)
    when :int_sign then Numeric.rand(-self..self)
    else Kernel.rand(self)
    end
  end
end

class Float
  def serialize
    self
  end

  # NaN counts as 0.
  def sign
    return 1 if self > 0
    return -1 if self < 0

    0
  end

  def replace_infinity(scalar)
    return self if !scalar || finite?
    return -scalar if self < 0
    return scalar if self > 0

    self
  end

  # decimal_places goes into a format string, so it must be a count.
  def to_sf(decimal_places: 2, include_sign: false)
    unless decimal_places.is_a?(Integer) && decimal_places >= 0
      raise ArgumentError, "* ERROR: ~Float#to_sf~ needs a whole number of at least 0 for ~decimal_places:~, " \
                           "not #{decimal_places.inspect}."
    end

    format(include_sign ? "%+.#{decimal_places}f" : "%.#{decimal_places}f", self)
  end

  def ifloor(int)
    idiv(int.to_i) * int.to_i
  end

  def sin
    Math.sin(to_radians)
  end

  def cos
    Math.cos(to_radians)
  end

  def tan
    Math.tan(to_radians)
  end

  alias sin_d sin
  alias cos_d cos
  alias tan_d tan

  def sin_r
    Math.sin(self)
  end

  def cos_r
    Math.cos(self)
  end

  def tan_r
    Math.tan(self)
  end

  # Typed random (Numeric.__random_kind__).
  def rand(*definitions)
    case Numeric.__random_kind__(definitions)
    when :ratio then Numeric.rand * self
    when :int then Numeric.rand(to_i)
    when :sign then rand_sign * self
    when :ratio_sign then Numeric.rand(-self..self)
    when :int_sign then Numeric.rand(-to_i..to_i)
    else Kernel.rand * self
    end
  end
end
