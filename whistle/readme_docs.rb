# The read-me of the engine's documentation: what a game is and where to
# start.
module FWX
  module ReadMeDocs
    def docs_method_sort_order
      %i[docs_hello_world docs_game_folder docs_console docs_hot_reload]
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
        #+begin_src ruby
          state.player.x = 100
          docs_search "outputs"
          $wizards.itch.start
        #+end_src
      DOCS
    end

    def docs_hot_reload
      <<~'DOCS'
        * Hot Reload
        Save a file of your game and the engine loads it again while the game runs; ~args.state~ is
        kept. To start over, reset the game.
        #+begin_src ruby
          $fwx.reset
          $fwx.reset seed: 42
        #+end_src
      DOCS
    end
  end

  class ReadMe
    extend Docs
    extend ReadMeDocs
  end
end
