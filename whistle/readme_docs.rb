# The read-me of the engine's documentation: what a game is and where to
# start.
module FWX
  module ReadMeDocs
    def docs_method_sort_order
      %i[docs_hello_world docs_game_folder docs_console docs_hot_reload docs_surprises docs_surprises_strings
         docs_surprises_missing docs_surprises_methods docs_surprises_core docs_surprises_nil
         docs_surprises_language docs_developer_tools]
    end

    def docs_hello_world
      <<~'DOCS'
        * Hello World
        A game is a folder with =app/main.rb=, which defines ~tick~. The engine calls it 60 times a
        second with ~args~: read input from ~args.inputs~, keep your game's data in ~args.state~ and
        put what should be drawn into ~args.outputs~.
        #+begin_src ruby
          def tick args
            args.state.x ||= 0
            args.state.x += 1
            args.outputs.labels << { x: 640, y: 360, text: "Hello World", alignment_enum: 1 }
            args.outputs.solids << { x: args.state.x % 1280, y: 100, w: 32, h: 32, r: 200 }
          end
        #+end_src
      DOCS
    end

    def docs_game_folder
      <<~'DOCS'
        * The Game Folder
        - =app/main.rb= holds ~tick~; ~require~ other files from it.
        - =metadata/game_metadata.txt= names the game (devid, devtitle, gameid, gametitle, version, icon).
        - =metadata/cvars.txt= sets configuration variables such as ~webserver.enabled~.
        - =sprites/=, =sounds/= and =fonts/= hold the assets, by path relative to the game folder.
        #+begin_src
          devid=myname
          devtitle=My Name
          gameid=mygame
          gametitle=My Game
          version=0.1
          icon=metadata/icon.png
        #+end_src
      DOCS
    end

    def docs_console
      <<~'DOCS'
        * The Console
        Press the backtick key (~`~) to open the Console. Type Ruby and press ENTER: ~args~, ~state~
        and ~fwx~ are there as plain names, and local variables live on from one command to the next.
        Up and Down bring back earlier commands, Tab completes names, Page Up and Page Down scroll; all
        its keys are in ~FWX::Console.docs_keys~.
        #+begin_src ruby
          state.player_x = 100
          docs_search "outputs"
        #+end_src
      DOCS
    end

    def docs_hot_reload
      <<~'DOCS'
        * Hot Reload
        Save a file of your game and the engine loads it again while the game runs, about a second
        later; ~args.state~ is kept. To start over, reset the game. What is watched, and what happens
        on a syntax error, is in ~FWX::Runtime.docs_hot_reload~.
        #+begin_src ruby
          $fwx.reset
          $fwx.reset seed: 42
        #+end_src
      DOCS
    end

    def docs_surprises
      <<~'DOCS'
        * Things that surprise newcomers
        A game is Ruby, run by mruby (a small Ruby) with the engine's own additions. What a Ruby
        developer trips over is on this page and the six after it, each point with what to write
        instead:
        - Strings are bytes, and ~split~ has no whitespace mode: ~FWX::ReadMe.docs_surprises_strings~;
        - what is missing (Regexp, ~catch~ and ~throw~, Rational, ~strftime~ ...):
          ~FWX::ReadMe.docs_surprises_missing~;
        - methods and forms of Ruby that mruby 3.1 lacks (~warn~, ~full_message~, ~sum~ of a Range,
          ~max(n)~, ~gcd~, ~digits~, ~scan~, ~Marshal~, pattern matching ...):
          ~FWX::ReadMe.docs_surprises_methods~;
        - Integers, Hashes and Arrays that answer where Ruby refuses, and answers of mruby 3.1 that
          differ from Ruby's (~flatten(-1)~, ~"1.9".succ~, ~tr_s~, ~Math.cbrt~ ...):
          ~FWX::ReadMe.docs_surprises_core~;
        - nil punning and the methods every object has: ~FWX::ReadMe.docs_surprises_nil~;
        - parts of the language that work otherwise (~protected~, ~super~, ~raise~ ...):
          ~FWX::ReadMe.docs_surprises_language~.
        ** In the engine
        - Integer ~/~ gives a Float: ~7 / 2~ is ~3.5~ and ~4 / 2~ is ~2.0~. Use ~7.idiv(2)~ (or
          ~(7 / 2).floor~) for 3.
        - ~args.state~ puns nil: a property never set reads as nil, and calling a method on it is
          skipped with a warning instead of raising at once (~FWX::Args.docs_state~).
        - A Hash answers an unknown method as the value of that key: ~{ x: 1 }.x~ is 1 and
          ~{ x: 1 }.whatever~ is nil, not an error.
        - ~exit~ is a request to quit that stands even where the SystemExit is rescued:
          ~begin; exit 9; rescue SystemExit; end~ still quits with 9 after the tick. To go on, do not
          call ~exit~; ask ~$fwx.request_quit~ when you mean to quit.
        - ~docs_classes~, ~docs_search~ and ~export_docs!~ are names of the Console: written bare in a
          game file or an =--eval= file they are missing. There write ~Kernel.docs_classes~,
          ~Kernel.docs_search "words"~ and ~$fwx.export_docs!~.
        - A sprite whose image cannot be loaded is drawn as a checker board, without a message
          (~FWX::Outputs.docs_missing_sprite~).
        - A label is one line: a newline (~"\n"~) in its text is dropped, and a ~font:~ that cannot be
          loaded draws with the engine's font (~FWX::Outputs.docs_labels~).
        - A sound that cannot be played is removed from ~args.audio~, and the log names the file
          (~FWX::Args.docs_audio~). WAV files above 44100 Hz log an error asking you to resample them
          (~FWX::Args.docs_audio_files~).
        - Rectangles that only touch do not collide with the default tolerance
          (~FWX::Geometry.docs_intersect_rect~).
        - A screenshot makes exactly black pixels transparent unless you give ~a: 255~
          (~FWX::Outputs.docs_screenshots~).
        #+begin_src ruby
          7 / 2           # => 3.5
          7.idiv(2)       # => 3
          { x: 1 }.x      # => 1
          Kernel.docs_classes.start_with?("* DOCS: Documented classes")   # => true
        #+end_src
      DOCS
    end

    def docs_surprises_strings
      <<~'DOCS'
        * Surprise: Strings are bytes
        A String is a row of bytes, and its methods count, cut and change bytes: ~"café".length~ is 5
        (é is two bytes in UTF-8), ~"é".upcase~ stays é, and ~"café".reverse~ or ~"café"[0..-2]~ cut é
        in half, leaving ~"caf\xC3"~; a broken character saved with the state stays broken. ~inspect~
        and ~p~ show bytes beyond ASCII as ~\xc3\xa9~ (~puts~ prints the text). Text in ASCII is not
        affected. For characters, go through their code points: ~unpack("U*")~ gives one Integer per
        UTF-8 character (it raises ArgumentError on a broken one) and ~pack("U*")~ makes the String
        again. The typed-text example in ~FWX::Inputs.docs_text_input~ deletes one whole character
        on Backspace, a broken one included.
        ** ~split~ has no whitespace mode
        In a game, from the first load of =app/main.rb= on (its top level included, and every reload
        alike), ~split~ with no argument, with a separator of one byte or with ~""~ is the engine's
        own; a longer separator is mruby's. The engine's cuts at every single separator byte and
        keeps the fields as Ruby keeps them for a separator that is a String: without a limit the
        empty fields at the end are dropped, a negative limit keeps them, and a limit of n gives at
        most n fields, the last one the rest of the text as it is. No argument is the same as ~" "~,
        a blank like any other: ~"a b  c".split~ is ~["a", "b", "", "c"]~ (Ruby gives
        ~["a", "b", "c"]~), a leading blank gives a first ~""~, ~"a b  c ".split(" ", -1)~ ends with an
        empty field after ~""~ and ~"c"~, and tabs and line feeds do not cut. ~""~ cuts between bytes,
        not characters. There is no Regexp to split at (~split(/\s+/)~ raises NameError). Drop the
        empty pieces, and cut lines at ~"\n"~.
        #+begin_src ruby
          "café".length                              # => 5
          "café".unpack("U*").length                 # => 4
          "café".unpack("U*")[0..-2].pack("U*")      # => "caf"
          "café".unpack("U*").reverse.pack("U*")     # => "éfac"
          "a b  c".split                             # => ["a", "b", "", "c"]
          "a b  c".split(" ").reject(&:empty?)       # => ["a", "b", "c"]
          "a b  c ".split(" ", -1)                   # => ["a", "b", "", "c", ""]
          "1,2,,,".split(",", -1)                    # => ["1", "2", "", "", ""]
          "a;b;c".split(";", 2)                      # => ["a", "b;c"]
          "one\ntwo".split("\n")                     # => ["one", "two"]
        #+end_src
      DOCS
    end

    def docs_surprises_missing
      <<~'DOCS'
        * Surprise: what mruby does not have
        - No Regexp: ~"a, b".split(/,\s*/)~ raises NameError. Use Strings: ~split(", ")~, ~include?~,
          ~start_with?~, ~index~, and ~sub~ and ~gsub~ with a String.
        - No ~catch~ and ~throw~: leave nested loops with ~return~ from a method of their own, or
          ~raise~ and ~rescue~ an error class of your own.
        - No Rational and no Complex (~Rational(1, 3)~, ~1r~, ~Complex(1, 2)~ are missing): use Floats,
          or keep a numerator and a denominator.
        - ~rand(1..6)~ raises TypeError: ~rand(n)~ answers an Integer from 0 up to n, not included (a
          Float n counts as its whole part, so ~rand(2.5)~ is 0 or 1, and ~Random.new.rand(1.5)~ is the
          Integer 0 where Ruby gives a Float; a negative n counts as its size, so ~Random.new.rand(-3)~
          is 0, 1 or 2 where Ruby raises). Write ~rand(6) + 1~, and ~rand * 2.5~ for a Float.
        - ~rand~ alone is a Float from 0 to 1 with both ends included: it can be exactly 1.0, so
          ~(rand * 3).floor~ can be 3 and ~[:a, :b, :c][(rand * 3).floor]~ then nil. For an index write
          ~rand(3)~, and ~array.sample~ for an element.
        - ~Time#strftime~ is missing: build the text from ~year~, ~month~, ~day~, ~hour~, ~min~ and ~sec~
          with ~format~.
        - ~Struct.new(:x, :y, keyword_init: true)~ raises: give a Struct its values in order, or keep
          them in a Hash.
        - ~defined?~ raises instead of answering: ask ~respond_to?(:name)~,
          ~Object.const_defined?(:Name)~ or ~instance_variable_defined?(:@name)~.
        #+begin_src ruby
          def first_over(rows, limit)
            rows.each { |row| row.each { |v| return v if v > limit } }
            nil
          end
          first_over([[1, 2], [3, 4]], 2)                 # => 3
          "a, b".split(", ")                              # => ["a", "b"]
          (1..1000).map { rand(6) + 1 }.minmax            # => [1, 6]
          (rand * 2.5).class                              # => Float
          (1..1000).map { rand(3) }.uniq.sort             # => [0, 1, 2]
          [:a, :b, :c].include?([:a, :b, :c].sample)      # => true
          Random.new.rand(1.5)                            # => 0
          g = Random.new(7); (1..300).map { g.rand(-3) }.uniq.sort   # => [0, 1, 2]
          t = Time.now; format("%02d:%02d", t.hour, t.min).length   # => 5
          Struct.new(:x, :y).new(1, 2).y                  # => 2
          Object.const_defined?(:String)                  # => true
        #+end_src
      DOCS
    end

    def docs_surprises_methods
      <<~'DOCS'
        * Surprise: methods and forms mruby 3.1 does not have
        Each of these raises an error (NoMethodError for most, ArgumentError or TypeError where an
        argument is new, a SyntaxError for the pattern forms) or answers otherwise where said; write
        what follows it instead.
        ** Errors
        - ~warn "text"~: write ~puts "text"~, or ~log_info "text"~ for the log.
        - ~e.full_message~: ~"#{e.class}: #{e.message}"~ and ~e.backtrace~, one String per line.
        - ~e.cause~: a ~rescue~ that raises anew loses the first error; put its message into the new
          one, ~raise ArgumentError, "loading failed: #{e.message}"~.
        - ~e.backtrace_locations~: ~e.backtrace~, Strings of the form ~"app/main.rb:12:in tick"~.
        - ~KeyError#key~ and ~FrozenError#receiver~: ask before, ~h.key?(:hp)~ and ~s.frozen?~.
        ** Classes and methods
        - ~private_constant~: leave it out; the constant stays reachable.
        - ~private_class_method :make~: ~class << self; private :make; end~.
        - ~private_method_defined?~, ~public_method_defined?~, ~protected_method_defined?~:
          ~method_defined?~ answers for public methods, ~Klass.new.respond_to?(:name, true)~ for
          private ones too.
        ** Ranges, Arrays and Enumerables
        - ~(1..10).step(3)~ and ~sum~ of a Range or an Enumerable: ~1.step(10, 3).to_a~, ~to_a.sum~.
        - ~max(2)~, ~min(2)~, ~max_by(2) { }~: ~sort.last(2).reverse~, ~sort.first(2)~,
          ~sort_by { }.last(2).reverse~.
        - ~[1, 2] * ","~: ~[1, 2].join(",")~.
        - ~chunk~, ~chunk_while~ and ~slice_when~: a loop that starts a new group where the step breaks.
        - ~bsearch~ of a Range: ~to_a.bsearch~; ~Hash#assoc~: ~[key, h[key]]~ or ~to_a.assoc(key)~.
        - ~lazy~ has no ~zip~, ~compact~ or ~eager~, and its ~with_index~ gives nil for every index:
          ~zip~ of Arrays, ~reject(&:nil?)~, ~to_a~ and ~each_with_index.map~.
        - ~1.step(by: 2, to: 7)~ raises ArgumentError: ~1.step(7, 2)~.
        - ~public_instance_methods~: ~instance_methods~ (it keeps to public methods).
        - ~grep_v(x)~: ~reject { |e| x === e }~.
        - the ~size~ of an Enumerator: ~count~, or ~to_a.size~.
        - ~Struct#each~ without a block: ~to_a.each~.
        - ~shuffle(random: generator)~: the generator as the argument itself, ~shuffle(Random.new(1))~.
        - ~clamp(1..3)~: ~clamp(1, 3)~.
        - An Array that holds itself: ~hash~ and ~flatten~ of it raise SystemStackError.
        ** Numbers
        - ~gcd~, ~lcm~, ~digits~, ~bit_length~ and ~Integer.sqrt~: see the example below; ~n.pred~:
          ~n - 1~; ~pow(10)~ and ~pow(10, 7)~: ~2**10~ and ~2**10 % 7~; ~n[i]~ (bit i): ~(n >> i) & 1~.
        - ~round(half: :even)~: ~round~ rounds halves away from zero (~2.5.round~ is 3); round to even
          by hand where you need it.
        - ~integer?~: ~is_a?(Integer)~; ~abs2~: ~x * x~; ~next_float~ and ~prev_float~: compare with a
          tolerance instead, ~(a - b).abs < 1e-9~.
        - ~coerce~ is not asked: an object of your own right of ~+~ or ~*~ (~1 + meters~) raises
          TypeError; put it on the left (~meters + 1~) or turn it into a number first.
        ** Strings
        - ~scan~ (and there is no Regexp): walk the text with ~index~, or test each character.
        - unary ~+"text"~ for a String you may change: ~"text".dup~.
        - ~sum~ of a String: ~bytes.sum~; ~delete~, ~count~ and ~concat~ take one argument: call them
          once per argument, ~"hello".delete("l").delete("o")~.
        - ~sub~ and ~gsub~ with a Hash of replacements raise TypeError: one ~gsub~ per pair.
        - ~unpack("B*")~, ~unpack("b*")~ and ~unpack("u")~ answer ~[]~ (and ~pack("B*")~ ~""~): write
          the bits from the bytes, as below.
        - ~encoding~, ~force_encoding~ and ~b~: Strings are bytes already
          (~FWX::ReadMe.docs_surprises_strings~); leave them out.
        ** The language
        - ~Marshal~: to copy data use ~copy~ (~{ a: [1] }.copy~ copies the inner Array too); to save
          it, ~$fwx.serialize_state~ (~FWX::Runtime.docs_save_state~).
        - ~__dir__~: paths are relative to the game's folder, so write ~"app/levels.txt"~.
        - The one-line pattern forms ~h => { hp: }~ and ~x in Integer~ are a SyntaxError: read the
          key, ~hp = h[:hp]~, and test the class, ~x.is_a?(Integer)~.
        - A keyword default that uses an earlier keyword, ~def area(w:, h: w)~: default to nil and
          fill it in the body, ~h ||= w~.
        - A ~def~ written inside ~eval~ reads the local variables of the code around it, where Ruby
          raises NameError: a game that relies on it breaks in Ruby. Pass the value as an argument.
        - ~raise Klass, message, backtrace~ leaves the backtrace out: make the error, give it
          ~set_backtrace(lines)~ and raise it.
        - ~StandardError.new(5).message~ is ~"StandardError"~: give the message as a String,
          ~StandardError.new(5.to_s)~. Two errors with the same message are not ~==~: compare
          ~[e.class, e.message]~.
        - ~{}.compare_by_identity~ answers nil and changes nothing (a Hash answers an unknown name
          that way): key the Hash by ~object_id~.
        #+begin_src ruby
          def gcd(a, b)
            b == 0 ? a : gcd(b, a % b)
          end
          gcd(12, 8)                                   # => 4
          12.idiv(gcd(12, 8)) * 8                      # => 24
          123.to_s.chars.map(&:to_i).reverse           # => [3, 2, 1]
          255.to_s(2).length                           # => 8
          Math.sqrt(17).floor                          # => 4
          [2**10, 2**10 % 7, (5 >> 0) & 1]             # => [1024, 2, 1]
          [3, 1, 2].sort.last(2).reverse               # => [3, 2]
          [1, 2].join(",")                             # => "1,2"
          1.step(10, 3).to_a                           # => [1, 4, 7, 10]
          (1..10).to_a.sum                             # => 55
          [1, 2, 3].reject { |e| 2 === e }             # => [1, 3]
          runs = []; [1, 2, 4, 9, 10].each { |v| runs.last && runs.last.last + 1 == v ? runs.last << v : runs << [v] }; runs   # => [[1, 2], [4], [9, 10]]
          "a1b2".chars.select { |c| ("0".."9").include?(c) }   # => ["1", "2"]
          5.clamp(1, 3)                                # => 3
          Struct.new(:x, :y).new(1, 2).to_a            # => [1, 2]
          [1, 2, 3].shuffle(Random.new(1)).sort        # => [1, 2, 3]
          h = { w: 2 }; h[:h] ||= h[:w]; h             # => { w: 2, h: 2 }
          { a: [1] }.copy                              # => { a: [1] }
          h = { hp: 1 }; [h.key?(:mp), h.fetch(:mp, 0)]  # => [false, 0]
          x = 5; eval("def reads_x; x; end"); reads_x  # => 5
          def twice_of(v); v * 2; end; twice_of(5)     # => 10
          [1, 1, 2].each_with_object([]) { |v, g| g.last && g.last.last == v ? g.last << v : g << [v] }   # => [[1, 1], [2]]
          (1..10).to_a.bsearch { |x| x >= 4 }          # => 4
          { a: 1 }.to_a.assoc(:a)                      # => [:a, 1]
          (1..3).each_with_index.map { |x, i| x * i }  # => [0, 2, 6]
          [1, nil].lazy.reject(&:nil?).to_a            # => [1]
          1.step(7, 2).to_a                            # => [1, 3, 5, 7]
          5.is_a?(Integer)                             # => true
          "abc".bytes.sum                              # => 294
          "hello".delete("l").delete("o")              # => "he"
          { "a" => "o" }.reduce("cat") { |s, (k, v)| s.gsub(k, v) }   # => "cot"
          "A".unpack("B*")                             # => []
          "A".unpack("C*").map { |b| b.to_s(2).rjust(8, "0") }.join   # => "01000001"
          e = ArgumentError.new("m"); e.set_backtrace(["here:1"]); begin; raise e; rescue => r; r.backtrace; end   # => ["here:1"]
          StandardError.new(5.to_s).message            # => "5"
          RuntimeError.new("x") == RuntimeError.new("x")   # => false
          {}.compare_by_identity                       # => nil
        #+end_src
      DOCS
    end

    def docs_surprises_core
      <<~'DOCS'
        * Surprise: Integers, Hashes and Arrays, and mruby's own answers
        - Integers have 64 bits and do not grow: an overflow past 9223372036854775807 raises RangeError
          (~2**64~, ~(1..25).inject(:*)~), and so does turning a larger Float into an Integer
          (~1e20.to_i~). Use Floats for big values: ~2.0**64~.
        - A Hash answers an unknown method called without arguments with the value of the key of that
          name: ~{}.sum~ and a misspelt ~h.lenght~ are nil instead of an error, and from
          then on every Hash answers that name (~{}.respond_to?(:lenght)~ is true). Read keys with
          ~h[:key]~; ~h.fetch(:key)~ raises KeyError when the key is missing.
        - An Integer works as the range from 0 to it: ~5.each~ and ~5.map~ count 0 to 4, so
          ~flat_map~ turns an Integer the block answers into that range (~[1, 2].flat_map { |e| e }~ is
          ~[0, 0, 1]~) and ~[1, 2].zip(5)~ pairs with 0, 1 (~[[1, 0], [2, 1]]~). Use ~5.times~, ~map~ for
          one value per element, and ~zip~ with an Array.
        - ~[1, 2].product~ without an argument pairs the Array with itself
          (~[[1, 1], [1, 2], [2, 1], [2, 2]]~): for Ruby's ~[[1], [2]]~ write ~[1, 2].map { |e| [e] }~.
        - ~Array#sum~ takes no start value (~[1, 2].sum(10)~ raises ArgumentError): add it after.
        - ~Array#+~ also takes a Range or a Hash (its pairs): ~[1] + (2..3)~ is ~[1, 2, 3]~ where Ruby
          raises TypeError.
        - ~attr :x~ defines ~x=~ as well as ~x~ (and answers both names): write ~attr_reader :x~ for a
          reader alone.
        - ~pp(obj)~ prints but answers ~""~: write ~p(obj)~ where you need the object back.
        ** Answers of mruby 3.1 that differ from Ruby's
        - ~flatten(-1)~ answers the Array as it is: write ~flatten~.
        - ~"1.9".succ~ is ~"1.10"~ (Ruby ~"2.0"~), and ~"0b11".oct~ and ~"0x1f".oct~ are 0: read
          numbers with ~to_i(2)~, ~to_i(16)~, ~to_i(8)~.
        - ~tr_s~ squeezes runs of the first character only (~"aabbcc".tr_s("ab", "xy")~ is ~"xbcc"~):
          write ~tr(...).squeeze(...)~. ~tr~ reads an escaped ~-~ (~"a\\-b"~) as a range: put the ~-~
          first.
        - ~Struct#to_h~ leaves its block out: ~to_h.map { |k, v| ... }.to_h~.
        - ~Math.cbrt(27)~ is ~3.0000000000000004~: round it where you compare.
        - ~-7.remainder(0.0)~ is NaN where Ruby raises ZeroDivisionError, and ~%~, ~modulo~ and
          ~divmod~ lose the sign of ~-0.0~ (~-0.0 % 5~ is ~0.0~): test the divisor, and ~zero?~.
        - ~Time.utc(2000, 1, 1, 0, 0, 1.5).usec~ is 0: give the microseconds as the seventh argument.
        ** The engine's own rules for numbers, Arrays and Times
        - ~Integer#round~ answers the Integer itself, whatever the argument: ~1234.round(-2)~ is 1234.
          Round through a Float: ~(1234 / 100.0).round * 100~.
        - ~clamp(min, max)~ tests min first and never raises: ~10.clamp(20, 10)~ is 20 where Ruby
          raises ArgumentError. Give the bounds in order.
        - ~to_r~ is ~to_radians~: ~180.to_r~ is π, not a Rational.
        - ~idiv~ divides through a Float, so past 2**53 it loses the last digits:
          ~(10**17 + 1).idiv(1)~ is ~10**17~. Use ~div~ for big Integers: ~(10**17 + 1).div(1)~.
        - ~Array#sum~ adds the elements one by one, so Floats gather rounding errors:
          ~([0.1] * 10).sum~ is ~0.9999999999999999~ (Ruby 1.0). Round the result for display.
        - ~Array#+~ with something that is not an Array nor enumerable raises RuntimeError (Ruby
          TypeError) with a hint to use ~<<~: rescue ~StandardError~ if you rescue it.
        - ~Time.utc~ and ~Time.local~ with a month, day, hour, minute or second out of range raise
          RuntimeError "argument out of range" (Ruby ArgumentError).
        - The engine's ~map~ and ~reject~ of an Array read its length once: a block that pops or
          pushes still sees the old length (~a.map { a.pop }~ gives nils at the end). Change a copy, or
          the Array after the loop.
        - ~product~ with a block answers the block's results (Ruby the Array): write
          ~product(other).each { ... }~.
        #+begin_src ruby
          2.0**64                          # => 1.8446744073709552e+19
          { score: 3 }.fetch(:score)       # => 3
          5.times.map { |i| i * 2 }        # => [0, 2, 4, 6, 8]
          [1, 2].flat_map { |e| [e] }      # => [1, 2]
          [1, 2].zip([3, 4])               # => [[1, 3], [2, 4]]
          [1, 2].map { |e| [e] }           # => [[1], [2]]
          [1, 2].sum + 10                  # => 13
          [1] + (2..3).to_a                # => [1, 2, 3]
          p(:ok)                           # => :ok
          1234.round(-2)                   # => 1234
          (1234 / 100.0).round * 100       # => 1200
          10.clamp(20, 10)                 # => 20
          180.to_r == Math::PI             # => true
          (10**17 + 1).idiv(1) == 10**17   # => true
          (10**17 + 1).div(1)              # => 100000000000000001
          ([0.1] * 10).sum                 # => 0.9999999999999999
          ([0.1] * 10).sum.round(2)        # => 1.0
          begin; [1] + 5; rescue => e; e.class; end                   # => RuntimeError
          begin; Time.utc(2020, 13); rescue => e; e.message; end      # => "argument out of range"
          [1, [2, [3]]].flatten(-1)                              # => [1, [2, [3]]]
          [1, [2, [3]]].flatten                                  # => [1, 2, 3]
          "1.9".succ                                             # => "1.10"
          ["0b11".oct, "11".to_i(2), "1f".to_i(16)]              # => [0, 3, 31]
          "aabbcc".tr("ab", "xy").squeeze("xy")                  # => "xycc"
          "a-b".tr("-ab", "yxz")                                 # => "xyz"
          Struct.new(:a, :b).new(1, 2).to_h.map { |k, v| [v, k] }.to_h   # => { 1 => :a, 2 => :b }
          Math.cbrt(27).round(10)                                # => 3.0
          -7.remainder(0.0).nan?                                 # => true
          (-0.0 % 5).to_s                                        # => "0.0"
          Time.utc(2000, 1, 1, 0, 0, 1, 500000).usec             # => 500000
          a = [1, 2, 3, 4]; a.map { |v| a.pop; v }               # => [1, 2, nil, nil]
          a = [1, 2, 3, 4]; a.dup.map { |v| a.pop; v }           # => [1, 2, 3, 4]
          r = []; [1, 2].product([3, 4]).each { |x| r << x }; r.size   # => 4
        #+end_src
      DOCS
    end

    def docs_surprises_nil
      <<~'DOCS'
        * Surprise: nil punning and the methods every object has
        Reading a property of ~args.state~ that was never set gives nil, and the engine then forgives
        calls on that nil for a while: they answer nil (or give the property an empty entity), with
        warnings in the log, before an error comes (~FWX::Args.docs_state~). nil is one object, so the
        engine cannot tell which nil a call is made on: in the same tick a call on any other nil is
        forgiven too, and the error comes later than in Ruby and far from the fault. Set every default
        with ~||=~ before anything reads it; ~$fwx.disable_nil_punning!~ makes such calls fail at once.

        Every object answers every name of ~Object.new.methods~ (the Console lists them with
        ~Object.new.methods.sort~), and they are found before a class's own ~method_missing~: a proxy
        that forwards through ~method_missing~ never sees them, and an object that answers ~id~ that
        way answers nil instead. Besides Ruby's own (~class~, ~hash~, ~send~, ~then~ ...) the engine
        adds these names: ~_inspect~, ~`~ (the backquote method), ~initialize~, ~initialize_copy~,
        ~method_added~, ~singleton_method_added~, ~usleep~, ~associate~, ~attr_fwx~, ~attr_label~, ~attr_line~, ~attr_rect~,
        ~attr_sprite~, ~autocomplete_methods~, ~better_class_hierarchy_information~,
        ~better_instance_information~, ~comment~, ~docs~, ~f_or_default~, ~fast_rand~, ~fn~, ~help~,
        ~hmap~, ~i_or_default~, ~id~, ~into~, ~ivar~, ~ivar!~, ~let~, ~log~, ~log_black~, ~log_blue~,
        ~log_bright_black~, ~log_bright_blue~, ~log_bright_cyan~, ~log_bright_green~,
        ~log_bright_magenta~, ~log_bright_red~, ~log_bright_white~, ~log_bright_yellow~, ~log_cyan~,
        ~log_debug~, ~log_error~, ~log_green~, ~log_important~, ~log_info~, ~log_magenta~, ~log_once~,
        ~log_once_important~, ~log_once_info~, ~log_print~, ~log_red~, ~log_reset_color~, ~log_spam~,
        ~log_unfiltered~, ~log_warn~, ~log_white~, ~log_with_color~, ~log_yellow~,
        ~metadata_object_id~, ~method_missing~, ~method_missing_core~, ~numeric_or_default~, ~pf~,
        ~pp~, ~pretty_format~, ~pretty_print~, ~primitive_marker~,
        ~raise_error_with_kind_of_okay_message~, ~raise_immediately~,
        ~raise_method_missing_better_error~, ~raise_with_caller~, ~repl~, ~repl_silent~,
        ~s_or_default~, ~serialize~, ~to_sf~, ~trace_puts!~, ~xrepl~, and names that begin with ~__~.
        Define such a method in the proxy itself, as ~id~ below.
        #+begin_src ruby
          def tick args
            args.state.score ||= 0
            args.state.score += 1
          end

          class Wrapper
            def initialize(target)
              @target = target
            end

            def id
              @target[:id]
            end

            def method_missing(name, *args)
              @target[name]
            end
          end
          Wrapper.new({ id: 7, hp: 3 }).id   # => 7
          Wrapper.new({ id: 7, hp: 3 }).hp   # => 3
          Wrapper.new({ comment: "x" }).comment   # => nil
          Object.new.respond_to?(:log_info)        # => true
        #+end_src
      DOCS
    end

    def docs_surprises_language
      <<~'DOCS'
        * Surprise: parts of the language
        - ~protected~ hides nothing, with names or without: use ~private :name~ for a method only the
          object itself calls.
        - ~private~ and ~module_function~ without names change nothing for the methods after them:
          name the methods (~private :helper~, ~private def helper~, ~module_function :helper~) or
          write ~def self.helper~.
        - A bare ~super~ passes on the positional arguments but drops the keyword arguments: write them
          out, ~super(speed: speed)~.
        - ~begin ... end while condition~ tests the condition before the first run, so with a false
          one the body never runs: use ~loop do ... break unless condition end~.
        - A bare ~raise~ in a ~rescue~ raises a new RuntimeError with an empty message, and the
          exception is lost: write ~rescue => e~ and ~raise e~.
        #+begin_src ruby
          class Rocket
            attr_reader :speed

            def initialize(speed: 1)
              @speed = speed
            end

            private def fuel
              10
            end
          end

          class FastRocket < Rocket
            def initialize(speed: 5)
              super(speed: speed)
            end
          end

          module Sums
            def self.twice(v)
              v * 2
            end
          end
          FastRocket.new(speed: 9).speed                  # => 9
          Rocket.new.respond_to?(:fuel)                   # => false
          Sums.twice(4)                                   # => 8
          n = 0; loop do n += 1; break unless n < 0 end; n   # => 1
          begin; begin; raise ArgumentError; rescue => e; raise e; end; rescue => e; e.class; end  # => ArgumentError
        #+end_src
      DOCS
    end

    def docs_developer_tools
      <<~'DOCS'
        * Developer tools
        Where to read about each tool (run the name in the Console):
        - the Console and its keys: ~FWX::Console.docs~;
        - hot reload: ~FWX::Runtime.docs_hot_reload~; remote hot load on another machine:
          ~FWX::RemoteHotloadClient.docs~;
        - recording and replay: ~FWX::Recording.docs~;
        - tests: ~FWX::Tests.docs~;
        - benchmarks and timings: ~FWX::Runtime.docs_benchmark~, ~FWX::Runtime.docs_capture_timings~;
        - the developer server (the Console in a browser): ~FWX::Runtime.docs_developer_server~;
        - saving and loading state, JSON and XML: ~FWX::Runtime.docs_save_state~,
          ~FWX::Runtime.docs_json~, ~FWX::Runtime.docs_xml~;
        - the documentation itself: ~docs_search "words"~ and ~export_docs!~, which writes
          =docs/static/docs.html= beside the executable.
        #+begin_src ruby
          FWX::Recording.docs
          docs_search "replay"
        #+end_src
      DOCS
    end
  end

  class ReadMe
    extend Docs
    extend ReadMeDocs
  end
end
