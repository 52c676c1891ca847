# Documentation of the runtime ($fwx, args.fwx): files, saved state, JSON
# and XML, hot reload and the developer tools the runtime
# holds (benchmark, capture_timings, the developer server).
module RuntimeDocs
  def docs_method_sort_order
    %i[docs_class docs_reset docs_calcstringbox docs_file_access docs_save_state docs_json docs_xml
       docs_http docs_window docs_hot_reload docs_speedup docs_export_state docs_benchmark docs_capture_timings
       docs_developer_server]
  end

  def docs_class
    <<~'DOCS'
      * FWX::Runtime
      The runtime is the engine's own object, reached as ~args.fwx~ or ~$fwx~. It runs your ~tick~,
      reads and writes files, saves the game's state, measures text and controls the simulation.
      #+begin_src ruby
        def tick args
          args.outputs.labels << { x: 10, y: 710, text: "engine #{args.fwx.version}" }
        end
      #+end_src
    DOCS
  end

  def docs_reset
    <<~'DOCS'
      * ~reset~
      Starts the game over: a fresh ~args.state~, every sound stopped, the tick count back at 0 on the
      next tick. Define ~reset~ in your game to clean up your own objects first; a seed makes random
      numbers repeat. Called inside ~tick~, the reset takes effect once per frame however often it is
      called.
      ** Parameters
      - ~seed:~ (Integer, optional): the seed of the random numbers after the reset; without it the
        seed the game started with.
      #+begin_src ruby
        def reset args
          puts "the game is being reset"
        end

        $fwx.reset seed: 100
      #+end_src
    DOCS
  end

  def docs_calcstringbox
    <<~'DOCS'
      * ~calcstringbox~
      Answers the width and height, in pixels, a text takes with a size and a font.
      ** Parameters
      - the text (nil counts as "", anything else is turned into a String with ~to_s~);
      - ~size_enum:~ (default 0: 22 pixels; each step is 2 pixels more) or ~size_px:~ (pixels);
      - ~font:~ (default the engine's =font.ttf=).
      ** Answers
      An Array ~[w, h]~ of Floats (~calcstringbox_h~ answers ~{ w:, h: }~). A font that cannot be
      found measures as the engine's own font; the log names its path once (labels share that line).
      #+begin_src ruby
        def tick args
          w, h = args.fwx.calcstringbox("Score: 100", size_enum: 2)
          args.outputs.borders << { x: 10, y: 700 - h, w: w, h: h }
        end
      #+end_src
    DOCS
  end

  def docs_file_access
    <<~'DOCS'
      * Files: ~read_file~, ~write_file~, ~append_file~, ~list_files~, ~stat_file~, ~delete_file~
      Paths are relative to the game folder (in production, writes go to the user's data folder).
      ~read_file~ answers nil for a missing file. ~write_file~ creates missing folders and answers true
      when the file was written, false when not: a path with a =..= part is refused. ~stat_file~
      answers a Hash (~file_size:~, ~mod_time:~, ~file_type:~ ...) or nil.
      #+begin_src ruby
        $fwx.write_file "data/score.txt", "100"
        score = ($fwx.read_file("data/score.txt") || "0").to_i
        $fwx.append_file "data/score.txt", "\n200"
        $fwx.list_files "data"
      #+end_src
    DOCS
  end

  def docs_save_state
    <<~'DOCS'
      * Saving and loading: ~save_state~, ~load_state~, ~serialize_state~, ~deserialize_state~
      ~$fwx.save_state~ writes ~args.state~ to =game_state.txt= in the game folder (and a copy named
      =game_state_<seconds>.txt=); ~$fwx.load_state~ reads =game_state.txt= back into ~args.state~
      (without the file, nothing changes and it answers nil). Loading also sets ~Kernel.tick_count~
      back to the tick the state was saved at. To save under your own name, use
      ~serialize_state(file, state)~ and ~deserialize_state(file)~; ~deserialize_state~ sets
      ~Kernel.tick_count~ too, when what it reads holds a ~tick_count~, so reading a save only to
      look at it moves the running game's clock (keep the tick before and set it back if that
      matters).

      The file is the text of a Ruby Hash literal (~{:score=>10, ...}~) and is read back as literals
      only: numbers (~Infinity~, ~-Infinity~ and ~NaN~ too), Strings, Symbols (~:done?~ and ~:<=>~
      too), true, false, nil, Arrays and Hashes. Objects (written as ~#<...>~) and Ranges cannot be
      read back, so a save first loads its text back as ~load_state~ would: a state that holds one
      writes nothing (the last save stays as it was), answers false and logs "* ERROR: The state was
      not saved to =game_state.txt=: the value at ~args.state.level.door~ (Range) can't be loaded
      back. The last save was kept.", naming where the value is and its class; you learn it when you
      save, not when you load. A state nested past about 500 levels (Arrays, Hashes and entities
      inside each other) is refused the same way, saying how deep it is, and so is a state the load
      would refuse (a ~tick_count~ of 2.5, say): what a save answers, loads.

      Sharing comes back only between the properties of one entity: two properties of ~args.state~
      (or of one entity inside it) that hold the same Array, Hash or entity when you save come back
      holding one again. Anything else shared comes back as separate copies: an Array held by two
      different entities, a value shared inside a plain Hash or twice inside an Array, and Strings
      anywhere. A Hash of your own that has an ~entity_id~ key comes back as an entity, with the
      ~entity_id~ you gave it. A state longer than 20000
      characters logs "* IMPORTANT: The serialized state is longer than 20000 characters.". A file
      that is not a Hash literal makes ~deserialize_state~ raise "Failed to eval: ", the reason,
      "Serialization data may be corrupt." and a short piece of the text near where it failed. A
      save whose ~tick_count~ is not a whole number of ticks is not loaded: the log says so and
      ~load_state~ answers nil, leaving the state as it was.
      ** Answers
      ~save_state~ and ~serialize_state(file, state)~ answer the text saved, or false when nothing
      was written; ~serialize_state(state)~ answers the text; ~deserialize_state~ answers the state
      (an entity, like ~args.state~), or nil when the file is missing.
      #+begin_src ruby
        def tick args
          args.state.score ||= 0
          args.state.score += 1 if args.inputs.keyboard.key_down.space
          args.fwx.save_state if args.inputs.keyboard.key_down.s
          args.fwx.load_state if args.inputs.keyboard.key_down.l
        end

        text = $fwx.serialize_state("saves/slot_1.txt", { level: 3, lives: 2 })
        slot = $fwx.deserialize_state("saves/slot_1.txt")
        slot.level   # => 3
      #+end_src
    DOCS
  end

  def docs_json
    <<~'DOCS'
      * JSON: ~parse_json~ and ~parse_json_file~
      Reads JSON text (or a file of the game) into Ruby values: objects become Hashes with String keys,
      arrays Arrays, ~null~ nil. Text that is not JSON (or a missing file) answers nil; nothing is
      raised, so check the answer.

      Numbers are read as doubles: an integer beyond 2^53 comes back rounded, integral values within
      64 bits become Integers and the rest Floats.

      The engine writes no JSON: ~{ a: 1 }.to_json~ answers nil, because a Hash answers an unknown
      method as the value of that key (here the key ~:to_json~, which is not there). Save your data
      with ~serialize_state~ or write the text yourself.
      #+begin_src ruby
        data = $fwx.parse_json('{"name": "slime", "hp": [10, 12.5], "boss": false, "drop": null}')
        data["name"]      # => "slime"
        data["hp"]        # => [10, 12.5]
        $fwx.parse_json('{"broken": ')   # => nil
        $fwx.write_file "data/level.json", '{"width": 40}'
        $fwx.parse_json_file("data/level.json")["width"]   # => 40
      #+end_src
    DOCS
  end

  def docs_xml
    <<~'DOCS'
      * XML: ~parse_xml~ and ~parse_xml_file~
      Reads an XML document into nested Hashes: every element is
      ~{ type: :element, name:, attributes:, children: }~ and text is ~{ type: :content, data: }~;
      the answer is a root element (name nil) whose children hold the document's element. The second
      parameter (default true) strips blank space around text. A document that is not well formed, a
      missing file, or one that declares an entity answers nil.
      #+begin_src ruby
        doc = $fwx.parse_xml('<map w="4"><tile>grass</tile></map>')
        map = doc[:children][0]
        map[:name]                            # => "map"
        map[:attributes]["w"]                 # => "4"
        map[:children][0][:children][0][:data] # => "grass"
        $fwx.parse_xml('<map>')               # => nil
      #+end_src
    DOCS
  end

  def docs_http
    <<~'DOCS'
      * HTTP requests: ~http_get~, ~http_post~, ~http_post_body~, ~http_put~, ~http_head~
      Starts a request and answers its progress Hash at once (nil when it could not start); the
      transfer runs in the background and the Hash fills in over the following ticks. Keep it in
      ~args.state~ and look at it every tick.
      ** Parameters
      - the URL (http or https);
      - ~http_post~: a Hash of form fields (sent as text, in order); ~http_post_body~: the body
        String (without NUL bytes); ~http_put~: the name of the game's file to send;
      - optionally an Array of extra header lines such as ~"Content-Type: application/json"~.
      ** The progress Hash
      ~complete~ (true once the transfer ended, either way), ~http_response_code~ (the status, -1
      when the transfer failed: no network, a bad address), ~response_data~ (the body so far, a String),
      ~response_headers~ (a Hash), ~response_read~ and ~response_total~ (the body's bytes as sent:
      for a compressed body the compressed bytes, as its Content-Length counts them; ~response_total~ is
      0 when no length was announced, and ~response_read~ never passes any other). Set ~cancel~ to true
      to stop it.
      #+begin_src ruby
        def tick args
          args.state.scores ||= args.fwx.http_get("http://127.0.0.1:9/scores.json")
          request = args.state.scores
          if request && request[:complete]
            if request[:http_response_code] == 200
              args.state.table = args.fwx.parse_json(request[:response_data])
            end
          end
        end
      #+end_src
    DOCS
  end

  def docs_window
    <<~'DOCS'
      * The window, the platform and notifications
      - ~$fwx.set_window_title "My Game"~, ~set_window_fullscreen(true)~, ~toggle_window_fullscreen~,
        ~window_fullscreen?~, ~set_window_scale(1.5)~ (the window's size as a multiple of 1280x720,
        snapped to 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3 or 4);
      - ~$fwx.platform?(:desktop)~ (also ~:linux~, ~:windows~, ~:mac~, ~:web~, ~:mobile~, ~:ios~, ~:android~,
        ~:touch~, ~:steamdeck~); ~$fwx.platform~ is the name, such as "Linux";
      - ~$fwx.notify! "Saved"~ shows a message along the bottom of the screen for 300 ticks (a second
        parameter gives another duration); never in production;
      - ~$fwx.show_cursor~ and ~hide_cursor~; ~$fwx.request_quit~ ends the game.
      #+begin_src ruby
        def tick args
          args.fwx.set_window_title "Score: #{args.state.score || 0}" if Kernel.tick_count % 60 == 0
          args.fwx.notify! "Welcome back" if Kernel.tick_count == 1
          args.fwx.toggle_window_fullscreen if args.inputs.keyboard.key_down.f11
        end

        $fwx.platform?(:desktop)
      #+end_src
    DOCS
  end

  def docs_hot_reload
    <<~'DOCS'
      * Hot reload
      While the game runs outside production, the engine looks at =app/main.rb=, =app/tests.rb= and
      every file you ~require~ about once a second. A changed file is checked for syntax and loaded
      again: methods you changed take effect on the next tick, ~args.state~ is kept and the game does
      not restart (so a changed default behind ~||=~ only shows after ~$fwx.reset~). Each change, and
      each file the running game loads for the first time, is copied first to the game's own folder
      under =tmp/src_backup/= (named after the game folder, so games never mix their copies).

      A syntax error or an exception while loading is printed, the Console opens and the game pauses
      until you save a file that loads (or delete the file that failed). A file that ~require~s one
      that does not exist yet loads again by itself once that file appears. Files that are not =.rb= or =.rbc= are not reloaded; a
      changed sprite is read again with ~$fwx.reset_sprite "sprites/player.png"~ (or
      ~$fwx.reset_sprites~ for the whole =sprites/= folder).
      #+begin_src ruby
        def tick args
          args.state.speed ||= 4   # change the 4 and save: kept until the reset below
          $fwx.reset if args.inputs.keyboard.key_down.r
        end
      #+end_src
    DOCS
  end

  def docs_speedup
    <<~'DOCS'
      * ~speedup!~ and ~slowmo!~
      Runs the simulation several times per frame, or once every few frames, to test a game faster or
      slower. 1 is normal speed.
      #+begin_src ruby
        $fwx.speedup! 4
        $fwx.slowmo! 2
        $fwx.speedup! 1
      #+end_src
    DOCS
  end

  def docs_export_state
    <<~'DOCS'
      * ~export_state!~
      Writes ~args~ and its state as text to =logs/exceptions/= beside the executable so you can look
      at it later; answers the file's name. An optional first parameter adds comments at the top.
      #+begin_src ruby
        $fwx.export_state! "the boss fight froze here"
      #+end_src
    DOCS
  end

  def docs_benchmark
    <<~'DOCS'
      * ~$fwx.benchmark~
      Compares the speed of pieces of code. Name each candidate with a key and give it as a lambda;
      then give either ~iterations:~ (each candidate runs that many times, timed) or ~seconds:~ (each
      runs as often as it can for that long, counted; 5 when not a number).
      ** Answers
      A Hash: with ~iterations:~ it holds ~times:~ (fastest first, each ~{ name:, iterations:, time:,
      time_ms: }~, ~time~ in seconds), ~first_place:~, ~second_place:~, ~difference_time:~ (how many
      ms the second was slower, as a negative number) and ~difference_percentage:~ (how many percent
      slower); with ~seconds:~ ~iterations:~ (most calls first) and
      ~difference_iterations:~. ~too_small_to_measure:~ is true when the two best took 0 ms (or made
      no calls): give more iterations. A summary beginning "* BENCHMARK WINNER:" is logged.
      ** Errors
      Neither ~iterations:~ nor ~seconds:~ raises "Runtime#benchmark must be given either
      ~iterations~ or ~seconds~"; no lambda at all raises "Runtime#benchmark was given nothing to run.".
      The benchmark runs inside the tick, so the game stops while it runs.
      #+begin_src ruby
        result = $fwx.benchmark iterations: 1000,
                                interpolation: -> { "x: #{10}" },
                                concatenation: -> { "x: " + 10.to_s }
        result[:first_place][:name]   # the faster one
      #+end_src
    DOCS
  end

  def docs_capture_timings
    <<~'DOCS'
      * ~$fwx.capture_timings~
      Times a block every tick and draws a graph of the last 240 ticks over the game (outside
      production; in production the block just runs). Answers what the block answers.
      ** Parameters
      - ~category:~ the name of the line in the graph (default: the block's file and line);
      - ~color:~ ~{ r:, g:, b: }~ of the line (default: one of the graph's colours).
      A call without a block raises ArgumentError "capture_timings needs a block.".
      #+begin_src ruby
        def tick args
          args.state.enemies ||= Array.new(100) { |i| { x: i * 12, y: 300, w: 10, h: 10 } }
          args.fwx.capture_timings(category: "enemies", color: { r: 255, g: 0, b: 0 }) do
            args.state.enemies.each { |e| e.x = (e.x + 1) % 1280 }
          end
        end
      #+end_src
    DOCS
  end

  def docs_developer_server
    <<~'DOCS'
      * The developer server
      Outside production the engine can serve pages to a browser on the same machine: the Console
      (=/whistle/eval/=, which runs what you send), the log (=/whistle/log/=), a control panel with
      reset, record and replay buttons (=/whistle/control_panel/=), the code editor
      (=/whistle/code/=), the source backups, name completion (=/whistle/autocomplete/=) and the
      exported documentation (=/docs.html=).
      ** Settings (cvars, in =metadata/cvars.txt= or with ~--set~ on the command line)
      - ~webserver.enabled~ (default false): start the server on the first tick;
      - ~webserver.port~ (default 9001);
      - ~webserver.remote_clients~ (default false): let other machines in. The server logs that as an
        error, because anyone who can reach the port can run code in your game.
      The server listens on 127.0.0.1 and ::1 and turns away requests whose Host is not a local name.
      A game can also start it itself with ~$fwx.start_server! port: 9001~ (once; never in production
      unless it passes ~enable_in_prod: true~).
      #+begin_src
        webserver.enabled=true
        webserver.port=9001
      #+end_src
      #+begin_src ruby
        $fwx.start_server! port: 9001   # nil when the game is not ready or it already runs
      #+end_src
    DOCS
  end

  def docs_current_framerate
    <<~'DOCS'
      * The frame rate: ~$fwx.current_framerate~
      ~$fwx.current_framerate~ (also ~args.fwx.current_framerate~) answers how many ticks a second
      the game runs, as a whole number: 60 while it keeps up (anything above 58 reads as 60), less
      when ticks take too long. It counts the ticks since the game last started, reset or reloaded
      over the time they took, and reads 60 until they span a second, so it changes slowly. The engine's
      own counts of the last second are ~$fwx.current_framerate_calc~ (simulation ticks) and
      ~$fwx.current_framerate_render~ (frames drawn).
      #+begin_src ruby
        def tick args
          args.outputs.labels << { x: 10, y: 710, text: "FPS: #{args.fwx.current_framerate}" }
          args.state.particles_allowed = args.fwx.current_framerate >= 55
        end
      #+end_src
    DOCS
  end
end

module FWX
  class Runtime
    extend Docs
    extend RuntimeDocs
  end
end

# The developer tools in their own classes: recording and replay, the
# game's tests, the Console and remote hot load.
module FWX
  module RecordingDocs
    def docs_method_sort_order
      %i[docs_class docs_record docs_replay docs_command_line]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Recording: recording and replay
        A recording keeps every key, mouse, touch and controller input the game receives, with the
        tick it came in, and saves them as a replay file. A replay resets the game, seeds the random
        numbers as the recording did and feeds the same input in the same ticks, so a game that takes
        its randomness from ~rand~ plays the same again. While a replay runs, live mouse and keyboard
        input is ignored. The recording is ~$recording~; ~$replay~ starts and stops replays.
        #+begin_src ruby
          $recording.is_recording?   # => false
          $recording.is_replaying?   # => false
        #+end_src
      DOCS
    end

    def docs_record
      <<~'DOCS'
        * Recording: ~$recording.start~ and ~$recording.stop~
        ~$recording.start SEED~ resets the game with that seed (an Integer) and starts recording;
        ~$recording.stop FILE_NAME~ saves the recording (also as =last_replay.txt=), puts the replay
        command into the Console and resets the game, as ~$fwx.stop_recording~ does.
        ~$recording.cancel~ throws it away and resets the game too. Keys typed while the Console is
        open are not recorded, nor the keys and text of the tick the Console opened in (the game
        never got them), and the input so far is also written to =replay.temp.txt= as it comes, so a
        crash does not lose the recording. Typed text comes back exactly as it was typed, commas,
        brackets, quotes and any letters included.
        The Console takes the keyboard as it opens: the game's keys down, held or let go of in that
        tick are forgotten, and a replay forgets them in the same tick. A recording stopped from the
        Console ends where that Console was opened (typing the stop is not part of the game);
        stopped any other way, after the Console was closed, it ends in the tick of the stop.

        A recording holds the input, not the sound: a replay plays the same sounds at the same ticks,
        but their ~playtime~ need not be where it was live (the audio thread moves it, not the game's
        ticks). A game timed by ~playtime~ (a rhythm game's score, say) can replay to another state;
        time it by ~Kernel.tick_count~ for it to replay the same.
        ** What goes wrong
        - no seed: nothing starts, the log explains it and the prompt holds ~$recording.start rng_seed: 100~;
        - already recording: the log says so and offers ~$recording.cancel~;
        - stop without a file name, or while not recording: a message, nothing saved;
        - a file that cannot be written: "The recording could not be saved at ..."; the recording
          keeps running so you can save it under another name.
        #+begin_src ruby
          $recording.start 100
          $recording.stop "replays/jump.txt"
        #+end_src
      DOCS
    end

    def docs_replay
      <<~'DOCS'
        * Replaying: ~$replay.start~ and ~$replay.stop~
        ~$replay.start FILE_NAME, speed: 1~ resets the game and plays the file back; ~speed:~ (a whole
        number from 1 to 60; 2.5 runs as 2) runs that many ticks per frame. ~$replay.stop~ ends it
        early and resets the game, as the end of a replay does. ~playtime~ of sounds is not part of a
        recording (see ~$recording~).
        ** What goes wrong
        Nothing here stops the game: each is said in the log and the game runs on without a replay.
        - a file that does not exist: the answer is false and the log says "* ERROR: Replay file
          =FILE_NAME= does not exist. Nothing was replayed.";
        - while recording: the log says "You are currently recording, first stop (or cancel) the
          recording." and nothing starts;
        - a file that cannot be replayed answers false and logs "* ERROR: Replay file =FILE_NAME= was
          refused:" with the reason: an older replay format ("The replay file ... is not compatible
          with this version"), a line it cannot read ("Replay data seems corrupt."), a line cut short
          or a file without its ~seed~ line;
        - input recorded at or after the file's ~stopped_at~ is never reached: the replay runs, and a
          warning says how much is left out.
        #+begin_src ruby
          $replay.start "replays/jump.txt", speed: 2
          $replay.stop
        #+end_src
      DOCS
    end

    def docs_command_line
      <<~'DOCS'
        * Recording and replay from the command line
        ~--record~ starts a recording on the first tick (seed 100, or ~--seed N~); ~--replay [file]~
        replays a file (=last_replay.txt= by default) when the game starts.
        #+begin_src
          ./fenwhistle mygame --record --seed 7
          ./fenwhistle mygame --replay replays/jump.txt
        #+end_src
        #+begin_src ruby
          $fwx.start_recording 7
          $fwx.stop_recording "replays/seven.txt"
        #+end_src
      DOCS
    end
  end

  class Recording
    extend Docs
    extend RecordingDocs
  end

  module TestsDocs
    def docs_method_sort_order
      %i[docs_class docs_assert docs_running]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Tests: your game's tests
        A test is a method whose name begins with ~test_~ and that takes ~args~ and ~assert~, defined at
        the top level or in a class whose name ends in ~Tests~. Each test gets a fresh ~args~ of its own,
        not the running game's, but nothing else is apart: outside production the tests of the game's
        ~tests/~ folder run inside the running game, about a second after it starts and after each
        change of a test file, and they share the game's folder and files, so a test that writes
        ~best.txt~ overwrites the game's own, and a ~notify!~ shows in the game. A test file that fails
        to load is listed in the summary. A test that asserts nothing is "inconclusive"; a test with the wrong
        parameters is reported as "* TEST METHOD INVALID:". Name tests ~focus_test_...~ to run only
        those.
        #+begin_src ruby
          class ScoreTests
            def test_points_add_up args, assert
              args.state.score = 2
              args.state.score += 3
              assert.equal! args.state.score, 5
            end
          end

          $tests.start
        #+end_src
      DOCS
    end

    def docs_assert
      <<~'DOCS'
        * ~assert~
        - ~assert.equal! actual, expected, message = nil~ and ~not_equal!~;
        - ~assert.true! value, message = nil~, ~false!~ and ~nil!~;
        - ~assert.ok!~: count the test as passed when you check things yourself.
        A failed assertion raises; the summary lists the test with "actual: ... did not equal ...
        expected: ..." and your message on its own line.
        #+begin_src ruby
          def test_empty_inventory args, assert
            assert.true! [].empty?, "a new inventory is empty"
            assert.nil! args.state.weapon
          end

          $tests.start
        #+end_src
      DOCS
    end

    def docs_running
      <<~'DOCS'
        * Running tests
        - ~$tests.start~ in the Console (or from code) runs every test once and logs a summary under
          "** Summary": passed, inconclusive and failed, each failure with its message and back trace.
        - ~./fenwhistle mygame --test app/tests.rb~ loads the file, runs its tests and quits.
        - Outside production, files in the game's =tests/= folder whose names end in =tests.rb= load as
          they appear, and the tests run again about a second after such a file changes.
        After each run the ~...Tests~ classes are removed, so the next load of their file defines them
        afresh. Without any test the log says "No tests were found.".
        #+begin_src ruby
          def test_two args, assert
            assert.equal! 1 + 1, 2
          end

          $tests.start
        #+end_src
      DOCS
    end
  end

  class Tests
    extend Docs
    extend TestsDocs
  end

  module ConsoleDocs
    def docs_method_sort_order
      %i[docs_class docs_keys docs_commands]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Console
        The Console runs Ruby inside the running game. Open and close it with the backtick key (~`~;
        also ~~~, ~²~, ~§~, ~º~ or ~^~ on keyboards that have them). While it is open the game gets no
        keys. An exception your game does not rescue opens it with the message and pauses the game.
        ~args~, ~state~, ~fwx~, ~wizards~ and ~docs~ are plain names there, and local variables live on
        from one command to the next.
        #+begin_src ruby
          $fwx.console.show
          $fwx.console.hide
        #+end_src
      DOCS
    end

    def docs_keys
      <<~'DOCS'
        * The Console's keys
        - Enter: run the command; Up and Down: earlier commands;
        - Left and Right (with Ctrl or Alt: a word at a time), Home and End: move in the prompt;
        - Backspace and Delete; Ctrl+V (or Cmd+V): paste;
        - Tab: list the names that can follow, then cycle through them;
        - Page Up and Page Down: scroll the log a page; Ctrl+U and Ctrl+D: half a page; the mouse
          wheel scrolls too (a click stops it);
        - Escape (or Ctrl+G): clear the prompt.
        #+begin_src ruby
          $fwx.console.set_command "docs_search \"console\""
        #+end_src
      DOCS
    end

    def docs_commands
      <<~'DOCS'
        * Console commands worth knowing
        - ~docs_classes~, ~FWX::Args.docs~, ~docs_search "words"~: the documentation;
        - ~$fwx.reset~, ~$fwx.speedup! 4~, ~$fwx.pause!~ and ~$fwx.unpause!~;
        - ~$recording.start 100~, ~$replay.start "last_replay.txt"~, ~$tests.start~;
        - ~$fwx.grep_source "word"~: the lines of your game that mention a word;
        - ~export_docs!~: write =docs/static/docs.html=.
        #+begin_src ruby
          state.lives = 3
          docs_classes
          docs_search "quad tree"
        #+end_src
      DOCS
    end
  end

  class Console
    extend Docs
    extend ConsoleDocs
  end

  module RemoteHotloadDocs
    def docs_method_sort_order
      %i[docs_class]
    end

    def docs_class
      <<~'DOCS'
        * Remote hot load
        A copy of your game on another machine (a phone, a second computer) can follow your edits. Put
        the developer machine's address in the copy's =metadata/fenwhistle_remote_hotload= and run both
        with the same ~webserver.port~, the developer machine with ~webserver.enabled~ and
        ~webserver.remote_clients~ true. About once a second the copy asks the developer server for the
        files changed since it started and writes them into its game folder, where its own hot reload
        loads them.
        ** Safety
        Only =.rb= and =.rbc= files under relative paths outside =metadata/= and =native/= are written,
        and each write is logged. The copy runs whatever the server sends over plain HTTP, and the
        marker alone switches this on, in packaged builds too: never ship a build that holds it.
        ~$fwx.remote_hotload_enabled~ answers the address (or false).
        #+begin_src
          192.168.1.20
        #+end_src
        #+begin_src ruby
          $fwx.remote_hotload_enabled   # => false without the marker
        #+end_src
      DOCS
    end
  end

  class RemoteHotloadClient
    extend Docs
    extend RemoteHotloadDocs
  end
end
