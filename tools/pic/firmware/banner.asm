; The test application: after a reset it sends "QUENLOW PIC OK SERIAL 12345678" and CR LF
; every half second, the eight digits read from the serial number's table at 0x1E00.
;
; Its reset words (0-3) set PCLATH and jump to page 1, so that a bootloader that moves
; them elsewhere must run them as after a reset for the banner to come.
        list    p=16f877a
        #include <p16f877a.inc>

        __CONFIG _HS_OSC & _WDT_OFF & _PWRTE_ON & _BODEN_OFF & _LVP_OFF & _CPD_OFF & _WRT_OFF & _DEBUG_OFF & _CP_OFF

        errorlevel -302                 ; the banks are selected by hand

BAUD_DIVISOR    equ     d'64'           ; 20 MHz, BRGH=1: 19231 baud
SERIAL_BYTES    equ     4
PAUSE_UNITS     equ     d'13'           ; 13 * 256 * 256 turns of 3 cycles: 0.51 s

        cblock  0x70
        index
        digits
        pause_l, pause_h, pause_u
        endc

        org     0x0000
        clrf    STATUS
        movlw   high start
        movwf   PCLATH
        goto    start

; W: index of the character; 0 ends the text. Stays below 0x0100 (one page of PCL).
        org     0x0004
text:
        addwf   PCL,f
        dt      "QUENLOW PIC OK SERIAL ", 0

        org     0x0800
start:
        bsf     STATUS,RP0              ; bank 1
        movlw   BAUD_DIVISOR
        movwf   SPBRG
        movlw   (1 << TXEN) | (1 << BRGH)
        movwf   TXSTA
        bsf     TRISC,7
        bcf     TRISC,6
        bcf     STATUS,RP0              ; bank 0
        movlw   (1 << SPEN) | (1 << CREN)
        movwf   RCSTA

banner:
        clrf    index
next_character:
        movlw   high text
        movwf   PCLATH
        movf    index,w
        call    text
        pagesel $
        andlw   0xFF
        btfsc   STATUS,Z
        goto    serial_number
        call    transmit
        incf    index,f
        goto    next_character

; The number's highest byte first, as eight hex digits.
serial_number:
        movlw   SERIAL_BYTES
        movwf   index
next_byte:
        decf    index,f
        movlw   high (serial + 1)
        movwf   PCLATH
        movf    index,w
        call    serial
        pagesel $
        movwf   digits
        swapf   digits,w
        call    transmit_digit
        movf    digits,w
        call    transmit_digit
        movf    index,f
        btfss   STATUS,Z
        goto    next_byte
        movlw   0x0D
        call    transmit
        movlw   0x0A
        call    transmit

        movlw   PAUSE_UNITS
        movwf   pause_u
        clrf    pause_h
        clrf    pause_l
pause:
        decfsz  pause_l,f
        goto    pause
        decfsz  pause_h,f
        goto    pause
        decfsz  pause_u,f
        goto    pause
        goto    banner

; Sends the low four bits of W as an upper-case hex digit.
transmit_digit:
        andlw   0x0F
        movwf   pause_l
        movlw   d'10'
        subwf   pause_l,w
        movf    pause_l,w
        btfsc   STATUS,C
        addlw   'A' - '0' - d'10'
        addlw   '0'
; Sends W once the transmit register is free.
transmit:
        btfss   PIR1,TXIF
        goto    transmit
        movwf   TXREG
        nop                             ; TXIF follows TXREG a cycle later
        return

; The serial number, lowest byte first; a production station writes each board's own.
; W: the byte's index, 0 to 3. The table does not cross a 256-word boundary.
        org     0x1DFF
serial:
        addwf   PCL,f
        retlw   0x78                    ; 0x1E00: byte 0, the lowest
        retlw   0x56
        retlw   0x34
        retlw   0x12                    ; 0x1E03: byte 3, the highest

; The data EEPROM's first byte: a record above 0x2000 that a download does not send.
        org     0x2100
        de      "Q"

        end
