# The read-me of the engine's documentation: what a game is and where to
# start.
module FWX
  module ReadMeDocs
    def docs_method_sort_order
      %i[docs_hello_world docs_game_folder docs_console docs_hot_reload docs_surprises docs_surprises_strings
         docs_surprises_missing docs_surprises_core docs_surprises_nil docs_surprises_language docs_developer_tools]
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
        developer trips over is on this page and the five after it, each point with what to write
        instead:
        - Strings are bytes, and ~split~ has no whitespace mode: ~FWX::ReadMe.docs_surprises_strings~;
        - what is missing (Regexp, ~catch~ and ~throw~, Rational, ~strftime~ ...):
          ~FWX::ReadMe.docs_surprises_missing~;
        - Integers, Hashes and Arrays that answer where Ruby refuses: ~FWX::ReadMe.docs_surprises_core~;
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
        From the game's first tick on, ~split~ with no argument or with ~" "~ is the engine's own, and
        it cuts at every single blank: ~"a b  c".split~ is
        ~["a", "b", "", "c"]~ (Ruby gives ~["a", "b", "c"]~), a leading blank gives a first ~""~, and
        tabs and line feeds do not cut. There is no Regexp to split at (~split(/\s+/)~ raises
        NameError). Drop the empty pieces, and cut lines at ~"\n"~.
        #+begin_src ruby
          "café".length                              # => 5
          "café".unpack("U*").length                 # => 4
          "café".unpack("U*")[0..-2].pack("U*")      # => "caf"
          "café".unpack("U*").reverse.pack("U*")     # => "éfac"
          "a b  c".split                             # => ["a", "b", "", "c"]
          "a b  c".split(" ").reject(&:empty?)       # => ["a", "b", "c"]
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
          Float n counts as its whole part, so ~rand(2.5)~ is 0 or 1; ~rand~ alone is a Float below 1).
          Write ~rand(6) + 1~, and ~rand * 2.5~ for a Float.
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
          t = Time.now; format("%02d:%02d", t.hour, t.min).length   # => 5
          Struct.new(:x, :y).new(1, 2).y                  # => 2
          Object.const_defined?(:String)                  # => true
        #+end_src
      DOCS
    end

    def docs_surprises_core
      <<~'DOCS'
        * Surprise: Integers, Hashes and Arrays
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
        - ~attr :x~ defines ~x=~ as well as ~x~: write ~attr_reader :x~ for a reader alone.
        - ~pp(obj)~ prints but answers ~""~: write ~p(obj)~ where you need the object back.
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

        Every object has ~id~, ~let~, ~into~, ~ivar~, ~help~, ~docs~ and ~serialize~, and they are found
        before a class's own ~method_missing~: an object that answers ~id~ through ~method_missing~
        answers nil instead. Define the method itself.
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
