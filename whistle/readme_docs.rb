# The read-me of the engine's documentation: what a game is and where to
# start.
module FWX
  module ReadMeDocs
    def docs_method_sort_order
      %i[docs_hello_world docs_game_folder docs_console docs_hot_reload docs_surprises docs_developer_tools]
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
        - Integer ~/~ gives a Float: ~7 / 2~ is ~3.5~ and ~4 / 2~ is ~2.0~. Use ~7.idiv(2)~ (or
          ~(7 / 2).floor~) for 3.
        - ~args.state~ puns nil: a property never set reads as nil, and calling a method on it is
          skipped with a warning instead of raising at once (~FWX::Args.docs_state~).
        - A Hash answers an unknown method as the value of that key: ~{ x: 1 }.x~ is 1 and
          ~{ x: 1 }.whatever~ is nil, not an error.
        - A sprite whose image cannot be loaded is drawn as a checker board, without a message
          (~FWX::Outputs.docs_missing_sprite~).
        - WAV files above 44100 Hz log an error asking you to resample them (~FWX::Args.docs_audio_files~).
        - Rectangles that only touch do not collide with the default tolerance
          (~FWX::Geometry.docs_intersect_rect~).
        - A screenshot makes exactly black pixels transparent unless you give ~a: 255~
          (~FWX::Outputs.docs_screenshots~).
        #+begin_src ruby
          7 / 2           # => 3.5
          7.idiv(2)       # => 3
          { x: 1 }.x      # => 1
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
